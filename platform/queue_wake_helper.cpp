#include "platform/queue_wake_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "platform/helper_process.h"

namespace hv::platform {

namespace {

constexpr unsigned char kWoken = 1;
constexpr unsigned char kRefused = 0;

// The conditions a helper woke last stay mapped, so that the next wake-up of the same file
// maps nothing: mapping a shared file's page anew and writing to it costs a page fault that
// updates the file's times, many times the wake-up call itself. Few are kept: a kept mapping
// keeps its file's space taken after the file is removed.
class KeptConditions
{
public:
    KeptConditions() : m_Page(static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) {}

    // The condition at `offset` in the open `file`, mapped; null when the file is no regular
    // file holding it, or cannot be mapped.
    pthread_cond_t* Find(int file, std::uint64_t offset)
    {
        struct stat info
        {
        };
        if (::fstat(file, &info) != 0 || !S_ISREG(info.st_mode) ||
            offset > static_cast<std::uint64_t>(info.st_size) ||
            sizeof(pthread_cond_t) > static_cast<std::uint64_t>(info.st_size) - offset) {
            return nullptr;
        }
        const std::uint64_t start = offset & ~(m_Page - 1);
        const std::size_t length = offset - start + sizeof(pthread_cond_t);
        ++m_Uses;
        for (Kept& kept : m_Kept) {
            if (kept.mapped != nullptr && kept.device == info.st_dev && kept.inode == info.st_ino &&
                kept.start == start && kept.length == length) {
                kept.lastUse = m_Uses;
                return Condition(kept, offset);
            }
        }
        void* const mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file,
                                    static_cast<off_t>(start));
        if (mapped == MAP_FAILED) {
            return nullptr;
        }
        Kept* oldest = &m_Kept[0];
        for (Kept& kept : m_Kept) {
            if (kept.lastUse < oldest->lastUse) {
                oldest = &kept;
            }
        }
        if (oldest->mapped != nullptr) {
            ::munmap(oldest->mapped, oldest->length);
        }
        *oldest = Kept{info.st_dev, info.st_ino, start, length, mapped, m_Uses};
        return Condition(*oldest, offset);
    }

private:
    struct Kept
    {
        dev_t device = 0;
        ino_t inode = 0;
        std::uint64_t start = 0;
        std::size_t length = 0;
        void* mapped = nullptr;
        std::uint64_t lastUse = 0;
    };

    static pthread_cond_t* Condition(const Kept& kept, std::uint64_t offset)
    {
        return reinterpret_cast<pthread_cond_t*>(static_cast<unsigned char*>(kept.mapped) +
                                                 (offset - kept.start));
    }

    const std::uint64_t m_Page;
    std::uint64_t m_Uses = 0;
    Kept m_Kept[4];
};

// The helper's loop: for each queue file and condition offset it receives, wakes every waiter
// of the mapped condition (one call may stand for several coalesced wake-ups; a waiter woken
// without a message waits again) and answers. It runs in a child forked from a process with
// threads, so it only makes system calls and that one call, which allocates nothing and takes
// no lock of the process. Signals meant for the service's terminal or its stop do not end it
// inside that call; it ends when the service's end of the socket closes.
[[noreturn]] void ServeWakeUps(int socket)
{
    PrepareHelperChild("queue-wake", socket);
    KeptConditions conditions;
    for (;;) {
        std::uint64_t offset = 0;
        iovec data{&offset, sizeof offset};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(socket, &message, 0);
        if (got <= 0) {
            ::_exit(0);
        }
        int file = -1;
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (header != nullptr && header->cmsg_level == SOL_SOCKET &&
            header->cmsg_type == SCM_RIGHTS) {
            std::memcpy(&file, CMSG_DATA(header), sizeof file);
        }
        unsigned char answer = kRefused;
        pthread_cond_t* const condition =
            got == sizeof offset && file >= 0 ? conditions.Find(file, offset) : nullptr;
        if (condition != nullptr) {
            ::pthread_cond_broadcast(condition);
            answer = kWoken;
        }
        if (file >= 0) {
            ::close(file);
        }
        if (::send(socket, &answer, sizeof answer, MSG_NOSIGNAL) != sizeof answer) {
            ::_exit(0);
        }
    }
}

} // namespace

CQueueWakeHelper::CQueueWakeHelper(Limits limits) : m_Limits(limits) {}

CQueueWakeHelper::~CQueueWakeHelper()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
        if (m_Event) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_Event.get(), &one, sizeof one);
        }
    }
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    // Closing a helper's socket ends it: an idle one at once, a busy one once its call
    // returns. Only idle ones are waited for (briefly: a stopped one is left to end later).
    for (Helper& helper : m_Helpers) {
        helper.socket.Reset();
    }
    // Idle ones end at once, busy ones once their call returns. One whose call a peer holds
    // up would outlive the service: after a grace that a healthy call never needs, it is
    // killed.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (const Helper& helper : m_Helpers) {
        EndHelperChild(helper.pid, grace);
    }
}

void CQueueWakeHelper::StartLocked()
{
    if (m_Thread.joinable() || m_Stopping) {
        return;
    }
    m_Event = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!m_Event) {
        return;
    }
    StartHelper();
    m_Thread = std::thread([this] { Run(); });
}

bool CQueueWakeHelper::StartHelper()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        ServeWakeUps(theirs.get());
    }
    Helper helper;
    helper.socket = std::move(ours);
    helper.pid = pid;
    m_Helpers.push_back(std::move(helper));
    return true;
}

void CQueueWakeHelper::Prepare()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    StartLocked();
}

std::vector<pid_t> CQueueWakeHelper::Helpers()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<pid_t> pids;
    for (const Helper& helper : m_Helpers) {
        pids.push_back(helper.pid);
    }
    return pids;
}

bool CQueueWakeHelper::WakeLibraryWaiter(int file, std::size_t conditionOffset)
{
    struct stat info
    {
    };
    if (::fstat(file, &info) != 0) {
        return false;
    }
    const Key key{info.st_dev, info.st_ino, conditionOffset};
    std::unique_lock<std::mutex> lock(m_Mutex);
    StartLocked();
    if (!m_Thread.joinable() || m_Stopping) {
        return false;
    }
    // Answers that came meanwhile first: a wake-up of this file that was answered is not one
    // to wait behind.
    CollectAnswersLocked();
    Wake& wake = m_Wakes[key];
    if (!wake.file) {
        wake.file = UniqueFd(::fcntl(file, F_DUPFD_CLOEXEC, 0));
        wake.owner = info.st_uid;
        if (!wake.file) {
            m_Wakes.erase(key);
            return false;
        }
    }
    // Tickets rise across all files, so that a wake-up asked for after this one was answered
    // counts as answered even when its entry was made anew.
    const std::uint64_t ticket = ++m_Tickets;
    wake.requested = ticket;
    // Behind a running wake-up of this file: it follows that one, no need to wait for it here.
    const bool behind = wake.running;
    // Handed to a free helper from here, without a hop through the pool's thread; that thread
    // is told only when it has something to do: a wake-up still to hand on, a helper it does
    // not know yet, or a caller waiting for an answer.
    const std::size_t helpers = m_Helpers.size();
    DispatchLocked();
    const bool waitHere = !behind && m_Limits.answerWait.count() > 0;
    const auto found = m_Wakes.find(key);
    const bool pending = found != m_Wakes.end() && found->second.dispatched < ticket;
    if (pending || waitHere || m_Helpers.size() != helpers) {
        m_Waiters += waitHere ? 1 : 0;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_Event.get(), &one, sizeof one);
    }
    if (!waitHere) {
        return false;
    }
    const bool answered = m_Answered.wait_for(lock, m_Limits.answerWait, [&] {
        const auto entry = m_Wakes.find(key);
        return entry == m_Wakes.end() || entry->second.finished >= ticket;
    });
    --m_Waiters;
    return answered;
}

void CQueueWakeHelper::CollectAnswersLocked()
{
    std::vector<pollfd> busy;
    std::vector<pid_t> pids;
    for (const Helper& helper : m_Helpers) {
        if (helper.busy) {
            busy.push_back(pollfd{helper.socket.get(), POLLIN, 0});
            pids.push_back(helper.pid);
        }
    }
    if (busy.empty() || ::poll(busy.data(), busy.size(), 0) <= 0) {
        return;
    }
    for (std::size_t k = 0; k < busy.size(); ++k) {
        if (busy[k].revents != 0) {
            AnswerOfLocked(pids[k], (busy[k].revents & POLLIN) == 0);
        }
    }
}

void CQueueWakeHelper::AnswerOfLocked(pid_t pid, bool ended)
{
    const auto helper = std::find_if(m_Helpers.begin(), m_Helpers.end(),
                                     [&](const Helper& one) { return one.pid == pid; });
    if (helper != m_Helpers.end()) {
        AnswerLocked(static_cast<std::size_t>(helper - m_Helpers.begin()), ended);
    }
}

bool CQueueWakeHelper::FileRunningLocked(dev_t device, ino_t inode) const
{
    for (const Helper& helper : m_Helpers) {
        if (helper.busy && std::get<0>(helper.job) == device && std::get<1>(helper.job) == inode) {
            return true;
        }
    }
    return false;
}

std::size_t CQueueWakeHelper::BusyForOwnerLocked(uid_t owner) const
{
    std::size_t busy = 0;
    for (const Helper& helper : m_Helpers) {
        busy += helper.busy && helper.owner == owner ? 1 : 0;
    }
    return busy;
}

void CQueueWakeHelper::DispatchLocked()
{
    for (auto& [key, wake] : m_Wakes) {
        if (wake.running || wake.requested == wake.dispatched ||
            FileRunningLocked(std::get<0>(key), std::get<1>(key)) ||
            BusyForOwnerLocked(wake.owner) >= m_Limits.busyPerOwner) {
            continue;
        }
        for (;;) {
            auto idle = std::find_if(m_Helpers.begin(), m_Helpers.end(),
                                     [](const Helper& helper) { return !helper.busy; });
            if (idle == m_Helpers.end()) {
                if (m_Helpers.size() >= m_Limits.helpers || !StartHelper()) {
                    return; // every helper busy: the rest waits for an answer
                }
                idle = std::prev(m_Helpers.end());
            }
            std::uint64_t offset = std::get<2>(key);
            iovec data{&offset, sizeof offset};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            msghdr message{};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* const header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            const int descriptor = wake.file.get();
            std::memcpy(CMSG_DATA(header), &descriptor, sizeof descriptor);
            if (::sendmsg(idle->socket.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT) ==
                sizeof offset) {
                idle->busy = true;
                idle->since = std::chrono::steady_clock::now();
                idle->job = key;
                idle->owner = wake.owner;
                wake.running = true;
                wake.dispatched = wake.requested;
                break;
            }
            // That helper has ended: it is replaced.
            AnswerLocked(static_cast<std::size_t>(idle - m_Helpers.begin()), true);
        }
    }
}

void CQueueWakeHelper::AnswerLocked(std::size_t index, bool ended)
{
    Helper& helper = m_Helpers[index];
    if (!ended) {
        unsigned char answer = kRefused;
        ended = ::recv(helper.socket.get(), &answer, sizeof answer, MSG_DONTWAIT) != sizeof answer;
    }
    if (helper.busy) {
        const auto found = m_Wakes.find(helper.job);
        if (found != m_Wakes.end()) {
            Wake& wake = found->second;
            wake.running = false;
            wake.finished = wake.dispatched;
            if (wake.finished == wake.requested) {
                m_Wakes.erase(found);
            }
        }
        helper.busy = false;
        m_Answered.notify_all();
    }
    if (ended) {
        // Its socket is closed only as it exits, so this wait is short.
        helper.socket.Reset();
        while (::waitpid(helper.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_Helpers.erase(m_Helpers.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

int CQueueWakeHelper::EndStuckLocked()
{
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < m_Helpers.size();) {
        const Helper& helper = m_Helpers[k];
        if (helper.busy && now - helper.since >= m_Limits.stuckLimit) {
            ::kill(helper.pid, SIGKILL);
            // Its wake-up may not have happened: it goes to another helper.
            const auto found = m_Wakes.find(helper.job);
            if (found != m_Wakes.end()) {
                found->second.dispatched = found->second.finished;
            }
            AnswerLocked(k, true);
        } else {
            ++k;
        }
    }
    int timeout = -1;
    for (const Helper& helper : m_Helpers) {
        if (helper.busy) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  helper.since + m_Limits.stuckLimit - now)
                                  .count() +
                              1;
            timeout =
                timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
        }
    }
    return timeout;
}

bool CQueueWakeHelper::WatchAnswersLocked() const
{
    if (m_Waiters > 0) {
        return true;
    }
    return std::any_of(m_Wakes.begin(), m_Wakes.end(), [](const auto& entry) {
        return entry.second.requested != entry.second.dispatched;
    });
}

void CQueueWakeHelper::Run()
{
    std::vector<pollfd> ready;
    std::vector<pid_t> pids;
    int timeout = -1;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Stopping) {
                return;
            }
            // Answers that came meanwhile first, so that no answered helper counts as stuck;
            // then overdue helpers, so that their files can be handed on; the last call only
            // tells how long the poll may wait for the next one to become overdue.
            CollectAnswersLocked();
            EndStuckLocked();
            DispatchLocked();
            timeout = EndStuckLocked();
            ready.assign(1, pollfd{m_Event.get(), POLLIN, 0});
            pids.assign(1, -1);
            // Answers are watched for only while something waits for them; otherwise they
            // are taken when the next wake-up is handed on.
            if (WatchAnswersLocked()) {
                for (const Helper& helper : m_Helpers) {
                    ready.push_back(pollfd{helper.socket.get(), POLLIN, 0});
                    pids.push_back(helper.pid);
                }
            }
        }
        if (::poll(ready.data(), ready.size(), timeout) < 0) {
            continue; // interrupted
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        if ((ready[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_Event.get(), &count, sizeof count);
        }
        for (std::size_t k = 1; k < ready.size(); ++k) {
            if (ready[k].revents != 0) {
                AnswerOfLocked(pids[k], (ready[k].revents & POLLIN) == 0);
            }
        }
    }
}

} // namespace hv::platform
