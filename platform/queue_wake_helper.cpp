#include "platform/queue_wake_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "platform/helper_process.h"
#include "platform/queue_file_layout.h"

namespace hv::platform {

namespace {

// A job as sent to a helper, with its descriptors: the queue file, and for a doorbell its page.
struct JobMessage
{
    std::uint32_t kind = 0;
    std::uint32_t generation = 0; // a doorbell's
    std::uint64_t offset = 0;     // a wake-up's condition
};
constexpr std::uint32_t kWakeJob = 1;
constexpr std::uint32_t kDoorbellJob = 2;

constexpr unsigned char kDone = 1;
constexpr unsigned char kRefused = 0;

// Wake-up entries kept between uses (each holds a descriptor of its file).
constexpr std::size_t kKeptWakes = 64;
// How often the helpers' thread looks at helpers told to end.
constexpr auto kLookInterval = std::chrono::milliseconds(200);
// How long the thread waits before it tries again to start a helper that could not be started.
constexpr int kRetryStart = 100; // milliseconds
// How long busy helpers get to end by themselves when the helpers are taken down.
constexpr auto kEndGrace = std::chrono::seconds(2);
// How long a helper stays on a file without posts before it leaves it by itself.
constexpr std::int64_t kStay = 1'000'000'000;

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

// The helper's loop: for each job it receives, stays on the mapped condition and makes the
// wake-ups posted to its page (one call may stand for several; a waiter woken without a
// message waits again) until it leaves the file, or runs a doorbell until it is taken down;
// then it answers. It runs in a child forked from a process with threads, so it only makes
// system calls and the C library's calls on the shared conditions and mutex, which allocate
// nothing and take no lock of the process.
// Signals meant for the service's terminal or its stop do not end it inside such a call; it
// ends when the service's end of the socket closes.
[[noreturn]] void ServeJobs(int socket, pid_t parent, CWakePage& page)
{
    PrepareHelperChild("queue-wake", socket);
    KeptConditions conditions;
    for (;;) {
        JobMessage job;
        iovec data{&job, sizeof job};
        alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (got <= 0) {
            ::_exit(0);
        }
        int files[2] = {-1, -1};
        std::size_t count = 0;
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (header != nullptr && header->cmsg_level == SOL_SOCKET &&
            header->cmsg_type == SCM_RIGHTS) {
            count = std::min<std::size_t>((header->cmsg_len - CMSG_LEN(0)) / sizeof(int), 2);
            std::memcpy(files, CMSG_DATA(header), count * sizeof(int));
        }
        unsigned char answer = kRefused;
        if (got == sizeof job && job.kind == kWakeJob && count >= 1) {
            pthread_cond_t* const condition = conditions.Find(files[0], job.offset);
            if (condition != nullptr) {
                page.Serve(condition, kStay, parent);
                answer = kDone;
            }
        } else if (got == sizeof job && job.kind == kDoorbellJob && count == 2) {
            CQueueDoorbell::Serve(files[0], files[1], job.generation, parent);
            answer = kDone;
        }
        for (std::size_t k = 0; k < count; ++k) {
            ::close(files[k]);
        }
        if (::send(socket, &answer, sizeof answer, MSG_NOSIGNAL) != sizeof answer) {
            ::_exit(0);
        }
    }
}

void ReleaseDoorbell(void* owner, CQueueDoorbell::Job& job)
{
    // Wakes the helper's wait on the receive condition, so that it ends at once.
    static_cast<CQueueWakeHelper*>(owner)->WakeLibraryWaiter(job.File(),
                                                             queue_file_layout::kReceiveCondition);
}

} // namespace

CQueueWakeHelper::CQueueWakeHelper(Limits limits) : m_Limits(limits) {}

CQueueWakeHelper::~CQueueWakeHelper()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
        SignalLocked();
    }
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    // Closing a helper's socket ends it: an idle one at once, a busy one once its call
    // returns. Doorbells are told to end. One still held up after a grace that a healthy call
    // never needs would outlive the service: it is killed.
    for (const auto& doorbell : m_Doorbells) {
        doorbell->Shared().state.store(CQueueDoorbell::kQuit);
    }
    std::vector<pid_t> pids = m_Ending;
    for (std::vector<Helper>* list : {&m_Helpers, &m_Aside}) {
        for (Helper& helper : *list) {
            if (helper.doorbell) {
                helper.doorbell->Shared().state.store(CQueueDoorbell::kQuit);
            }
            helper.page->Close();
            helper.socket.Reset();
            pids.push_back(helper.pid);
        }
    }
    const auto grace = std::chrono::steady_clock::now() + kEndGrace;
    for (const pid_t pid : pids) {
        EndHelperChild(pid, grace);
    }
}

void CQueueWakeHelper::SignalLocked()
{
    if (m_Event && !m_Signalled) {
        m_Signalled = true;
        WriteEvent();
    }
}

void CQueueWakeHelper::WriteEvent()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_Event.get(), &one, sizeof one);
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
    m_HelperWanted = true; // started by the thread, so that no wake-up waits for that
    m_Thread = std::thread([this] { Run(); });
}

bool CQueueWakeHelper::StartHelper(std::unique_lock<std::mutex>& lock)
{
    // Forked without the lock: a fork can take long, and callers never wait for one.
    lock.unlock();
    int ends[2];
    pid_t pid = -1;
    UniqueFd ours;
    std::shared_ptr<CWakePage> page = CWakePage::Make();
    if (page && ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0) {
        ours = UniqueFd(ends[0]);
        UniqueFd theirs(ends[1]);
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0) {
            ServeJobs(theirs.get(), parent, *page);
        }
    }
    lock.lock();
    if (pid < 0) {
        return false;
    }
    ++m_Started;
    Helper helper;
    helper.socket = std::move(ours);
    helper.pid = pid;
    helper.page = std::move(page);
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

std::vector<pid_t> CQueueWakeHelper::SetAside()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<pid_t> pids;
    for (const Helper& helper : m_Aside) {
        pids.push_back(helper.pid);
    }
    return pids;
}

std::uint64_t CQueueWakeHelper::Started()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Started;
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
    wake.lastUse = ++m_Uses;
    // To the helper on the file, when there is one; else to the thread, which hands the file
    // to a helper.
    const std::shared_ptr<CWakePage> page = wake.page;
    const bool earlier = page && page->Outstanding();
    const bool posted = page && page->Post(ticket);
    if (!posted) {
        wake.page.reset(); // closed: its helper leaves the file
        wake.requested = ticket;
    }
    // Behind a wake-up of this file still to be made: it follows that one, nothing to wait for.
    const bool behind = posted ? earlier : wake.running || wake.dispatched > wake.finished;
    if (behind || m_Limits.answerWait.count() <= 0) {
        // The thread is signalled once the lock is let go, so that it does not wake only to
        // wait for the lock this caller still holds.
        const bool signal = !posted && !m_Signalled;
        m_Signalled = m_Signalled || signal;
        lock.unlock();
        if (signal) {
            WriteEvent();
        }
        return false;
    }
    if (!posted) {
        SignalLocked();
    }
    // Wake-ups are made without word to the thread, so the file's page is looked at every
    // millisecond meanwhile (only tests wait for answers).
    ++m_Waiters;
    const auto deadline = std::chrono::steady_clock::now() + m_Limits.answerWait;
    bool answered = false;
    for (;;) {
        const auto entry = m_Wakes.find(key);
        answered = entry == m_Wakes.end() || entry->second.finished >= ticket ||
                   (entry->second.page && entry->second.page->ServedTicket() >= ticket) ||
                   (posted && page->ServedTicket() >= ticket);
        const auto now = std::chrono::steady_clock::now();
        if (answered || now >= deadline) {
            break;
        }
        m_Answered.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(1)));
    }
    --m_Waiters;
    return answered;
}

std::unique_ptr<CQueueDoorbell> CQueueWakeHelper::StartDoorbell(UniqueFd file)
{
    auto job = CQueueDoorbell::Job::Make(std::move(file));
    if (!job) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    StartLocked();
    if (!m_Thread.joinable() || m_Stopping) {
        return nullptr;
    }
    m_Doorbells.push_back(job);
    SignalLocked();
    return std::make_unique<CQueueDoorbell>(std::move(job), &ReleaseDoorbell, this);
}

std::size_t CQueueWakeHelper::HeldForOwnerLocked(uid_t owner) const
{
    std::size_t held = 0;
    for (const Helper& helper : m_Helpers) {
        held += helper.busy && !helper.doorbell && helper.owner == owner ? 1 : 0;
    }
    for (const Helper& helper : m_Aside) {
        held += helper.owner == owner ? 1 : 0;
    }
    return held;
}

bool CQueueWakeHelper::FileRunningLocked(const Key& key) const
{
    for (const Helper& helper : m_Helpers) {
        if (helper.busy && !helper.doorbell && std::get<0>(helper.job) == std::get<0>(key) &&
            std::get<1>(helper.job) == std::get<1>(key)) {
            return true;
        }
    }
    return false;
}

bool CQueueWakeHelper::SendJobLocked(Helper& helper, const void* job, std::size_t size,
                                     const int* files, std::size_t count)
{
    iovec data{const_cast<void*>(job), size};
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(count * sizeof(int));
    cmsghdr* const header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(count * sizeof(int));
    std::memcpy(CMSG_DATA(header), files, count * sizeof(int));
    return ::sendmsg(helper.socket.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT) ==
           static_cast<ssize_t>(size);
}

void CQueueWakeHelper::DispatchLocked()
{
    // An idle helper, started when none is idle and the pool has room; null otherwise.
    const auto idleHelper = [&]() -> Helper* {
        for (;;) {
            auto idle = std::find_if(m_Helpers.begin(), m_Helpers.end(),
                                     [](const Helper& helper) { return !helper.busy; });
            if (idle != m_Helpers.end()) {
                return &*idle;
            }
            const std::size_t wakers = static_cast<std::size_t>(
                std::count_if(m_Helpers.begin(), m_Helpers.end(),
                              [](const Helper& helper) { return !helper.doorbell; }));
            // One more is started by the thread, without the lock, and takes the job then.
            m_HelperWanted = m_HelperWanted || wakers < m_Limits.helpers;
            return nullptr;
        }
    };
    // Doorbells first: each wanted one not run by a helper goes to one, unless set-aside
    // doorbell helpers already take what the bounds allow.
    for (auto entry = m_Doorbells.begin(); entry != m_Doorbells.end();) {
        const std::shared_ptr<CQueueDoorbell::Job>& job = *entry;
        const bool running = std::any_of(m_Helpers.begin(), m_Helpers.end(),
                                         [&](const Helper& one) { return one.doorbell == job; });
        if (!job->wanted) {
            entry = running ? std::next(entry) : m_Doorbells.erase(entry);
            continue;
        }
        struct stat info
        {
        };
        const uid_t owner = ::fstat(job->File(), &info) == 0 ? info.st_uid : 0;
        if (running || m_Aside.size() >= m_Limits.setAside ||
            std::count_if(m_Aside.begin(), m_Aside.end(), [&](const Helper& one) {
                return one.owner == owner;
            }) >= static_cast<std::ptrdiff_t>(m_Limits.perOwner)) {
            ++entry;
            continue;
        }
        Helper* const helper = idleHelper();
        if (helper == nullptr) {
            // The doorbell takes a helper beyond the pool's wake-up helpers.
            m_HelperWanted = true;
            break;
        }
        JobMessage message;
        message.kind = kDoorbellJob;
        message.generation = job->Shared().generation.load();
        const int files[2] = {job->File(), job->PageFile()};
        if (!SendJobLocked(*helper, &message, sizeof message, files, 2)) {
            AnswerLocked(m_Helpers, static_cast<std::size_t>(helper - m_Helpers.data()));
            continue;
        }
        helper->busy = true;
        helper->doorbell = job;
        helper->owner = owner;
        job->Shared().pid.store(helper->pid);
        job->Shared().lastSign.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
        ++entry;
    }
    for (auto& [key, wake] : m_Wakes) {
        if (wake.running || wake.requested == wake.dispatched || FileRunningLocked(key)) {
            continue;
        }
        if (HeldForOwnerLocked(wake.owner) >= m_Limits.perOwner) {
            FreeStayingLocked(&wake.owner);
            continue;
        }
        Helper* helper = nullptr;
        while ((helper = idleHelper()) != nullptr) {
            JobMessage message;
            message.kind = kWakeJob;
            message.offset = std::get<2>(key);
            const int files[1] = {wake.file.get()};
            // The wake-up asked for goes to the page first; the helper makes it on arrival.
            helper->page->Open();
            helper->page->Post(wake.requested);
            if (SendJobLocked(*helper, &message, sizeof message, files, 1)) {
                break;
            }
            // That helper has ended: it is replaced.
            AnswerLocked(m_Helpers, static_cast<std::size_t>(helper - m_Helpers.data()));
        }
        if (helper == nullptr) {
            if (!m_HelperWanted) {
                FreeStayingLocked(nullptr); // the pool is full: one staying helper moves on
            }
            return; // every helper busy: the rest waits for an answer
        }
        helper->busy = true;
        helper->job = key;
        helper->owner = wake.owner;
        helper->ticket = wake.requested;
        wake.running = true;
        wake.dispatched = wake.requested;
        wake.page = helper->page;
    }
}

void CQueueWakeHelper::AnswerLocked(std::vector<Helper>& list, std::size_t index)
{
    Helper& helper = list[index];
    unsigned char answer = kRefused;
    const ssize_t got = ::recv(helper.socket.get(), &answer, sizeof answer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return; // nothing yet: only this thread reads answers, so nothing was missed
    }
    const bool ended = got != sizeof answer;
    const bool aside = &list == &m_Aside;
    if (helper.busy && !helper.doorbell) {
        const auto found = m_Wakes.find(helper.job);
        if (found != m_Wakes.end()) {
            Wake& wake = found->second;
            if (!aside) {
                wake.running = false;
            }
            if (wake.page == helper.page) {
                wake.page.reset();
            }
            wake.finished = std::max(wake.finished, helper.page->ServedTicket());
            if (ended) {
                // Its wake-ups may not have happened: they go to another helper.
                wake.dispatched = std::min(wake.dispatched, wake.finished);
                if (helper.page->Outstanding()) {
                    wake.requested = ++m_Tickets;
                }
            } else if (answer == kRefused) {
                wake.finished = std::max(wake.finished, helper.ticket);
            }
        }
        m_Answered.notify_all();
    }
    if (helper.doorbell && helper.doorbell->Shared().pid.load() == helper.pid) {
        helper.doorbell->Shared().pid.store(-1);
    }
    const bool wasDoorbell = helper.doorbell != nullptr;
    helper.busy = false;
    helper.doorbell.reset();
    const bool spare =
        wasDoorbell &&
        static_cast<std::size_t>(std::count_if(m_Helpers.begin(), m_Helpers.end(),
                                               [](const Helper& one) { return !one.doorbell; })) >
            m_Limits.helpers;
    if (ended || aside || spare) {
        // A set-aside helper ends once its call returned: closed, it ends at once.
        helper.socket.Reset();
        m_Ending.push_back(helper.pid);
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
        ReapLocked();
    }
}

void CQueueWakeHelper::DetachLocked(Helper& helper)
{
    const auto found = m_Wakes.find(helper.job);
    if (found != m_Wakes.end() && found->second.page == helper.page) {
        found->second.page.reset();
    }
}

void CQueueWakeHelper::FreeStayingLocked(const uid_t* owner)
{
    // One with nothing to serve first; one still serving leaves once it has served.
    Helper* oldest = nullptr;
    std::pair<bool, std::uint64_t> oldestRank{};
    for (Helper& helper : m_Helpers) {
        if (!helper.busy || helper.doorbell) {
            continue;
        }
        if (helper.page->Closed()) {
            return; // one is leaving already, and frees itself soon
        }
        const auto found = m_Wakes.find(helper.job);
        const std::pair<bool, std::uint64_t> rank{
            helper.page->Outstanding(), found != m_Wakes.end() ? found->second.lastUse : 0};
        if ((owner == nullptr || helper.owner == *owner) &&
            (oldest == nullptr || rank < oldestRank)) {
            oldest = &helper;
            oldestRank = rank;
        }
    }
    if (oldest != nullptr) {
        oldest->page->Close();
        DetachLocked(*oldest);
    }
}

void CQueueWakeHelper::ReapLocked()
{
    for (auto pid = m_Ending.begin(); pid != m_Ending.end();) {
        const pid_t ended = ::waitpid(*pid, nullptr, WNOHANG);
        pid =
            ended == *pid || (ended < 0 && errno == ECHILD) ? m_Ending.erase(pid) : std::next(pid);
    }
}

std::chrono::milliseconds CQueueWakeHelper::SetAsideHeldUpLocked()
{
    const auto now = std::chrono::steady_clock::now();
    const auto monotonic = std::chrono::nanoseconds(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
    auto next = std::chrono::milliseconds(-1);
    const auto sooner = [&](std::chrono::milliseconds in) {
        in = std::max(in, std::chrono::milliseconds(1));
        next = next.count() < 0 ? in : std::min(next, in);
    };
    for (std::size_t k = 0; k < m_Helpers.size();) {
        Helper& helper = m_Helpers[k];
        if (!helper.busy) {
            ++k;
            continue;
        }
        // A doorbell is held up once it shows no sign for the limit, a helper on a file once
        // it shows none for the limit with a wake-up to make (their waits end far sooner). One
        // with nothing to make is looked at again within the limit: wake-ups reach it without
        // word to this thread.
        std::chrono::nanoseconds quiet{};
        if (helper.doorbell) {
            quiet = monotonic - std::chrono::nanoseconds(helper.doorbell->Shared().lastSign.load());
        } else if (helper.page->Outstanding()) {
            quiet = monotonic - std::chrono::nanoseconds(helper.page->LastSign());
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_Limits.heldUpLimit - quiet);
        if (left.count() > 0 || m_Aside.size() >= m_Limits.setAside) {
            // Looked at again when the limit would be reached: a sign meanwhile only moves
            // that time on, so an idle doorbell costs this thread one turn per limit.
            if (left.count() > 0) {
                sooner(left);
            }
            ++k;
            continue;
        }
        // Set aside at the lowest priority, to end once its call returns; its job goes to
        // another helper (a doorbell's of a new generation, so the old one ends when it can).
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(helper.pid), 19);
        if (helper.doorbell) {
            helper.doorbell->Shared().generation.fetch_add(1);
            helper.doorbell->Shared().pid.store(-1);
            helper.doorbell.reset();
        } else {
            // Nothing more is posted to it; the wake-up it has still to make goes to another
            // helper.
            helper.page->Close();
            const auto found = m_Wakes.find(helper.job);
            if (found != m_Wakes.end()) {
                Wake& wake = found->second;
                if (wake.page == helper.page) {
                    wake.page.reset();
                }
                wake.running = false;
                wake.dispatched = wake.finished;
                wake.requested = ++m_Tickets;
            }
        }
        m_Aside.push_back(std::move(helper));
        m_Helpers.erase(m_Helpers.begin() + static_cast<std::ptrdiff_t>(k));
    }
    if (!m_Ending.empty()) {
        sooner(kLookInterval);
    }
    return next;
}

void CQueueWakeHelper::ForgetIdleWakesLocked()
{
    while (m_Wakes.size() > kKeptWakes) {
        auto oldest = m_Wakes.end();
        for (auto entry = m_Wakes.begin(); entry != m_Wakes.end(); ++entry) {
            const Wake& wake = entry->second;
            const bool idle = !wake.running && wake.requested == wake.dispatched &&
                              wake.finished >= wake.dispatched;
            if (idle && (oldest == m_Wakes.end() || wake.lastUse < oldest->second.lastUse)) {
                oldest = entry;
            }
        }
        if (oldest == m_Wakes.end()) {
            return;
        }
        m_Wakes.erase(oldest);
    }
}

bool CQueueWakeHelper::WatchAnswersLocked() const
{
    // With an answer wait every answer is taken as it comes: a caller that finds a wake-up of
    // its file still running (answered but not yet taken) does not wait for it.
    return m_Waiters > 0 || m_Limits.answerWait.count() > 0 || !m_Aside.empty() ||
           std::any_of(m_Wakes.begin(), m_Wakes.end(), [](const auto& entry) {
               return entry.second.requested != entry.second.dispatched;
           });
}

void CQueueWakeHelper::CollectAnswersLocked(bool watched, const std::vector<pollfd>& ready)
{
    // Only this thread changes the helper lists, so the positions polled still hold.
    std::vector<std::pair<std::vector<Helper>*, pid_t>> polled;
    std::vector<pollfd> busy;
    std::size_t at = 1;
    for (std::vector<Helper>* list : {&m_Helpers, &m_Aside}) {
        for (const Helper& helper : *list) {
            if (watched) {
                if (ready[at++].revents != 0) {
                    polled.emplace_back(list, helper.pid);
                }
            } else if (helper.busy || list == &m_Aside) {
                polled.emplace_back(list, helper.pid);
                busy.push_back(pollfd{helper.socket.get(), POLLIN, 0});
            }
        }
    }
    if (!watched && (busy.empty() || ::poll(busy.data(), busy.size(), 0) <= 0)) {
        return;
    }
    for (std::size_t k = 0; k < polled.size(); ++k) {
        if (!watched && busy[k].revents == 0) {
            continue;
        }
        std::vector<Helper>* const list = polled[k].first;
        const pid_t pid = polled[k].second;
        const auto helper = std::find_if(list->begin(), list->end(),
                                         [&](const Helper& one) { return one.pid == pid; });
        if (helper != list->end()) {
            AnswerLocked(*list, static_cast<std::size_t>(helper - list->begin()));
        }
    }
}

void CQueueWakeHelper::Run()
{
    std::vector<pollfd> ready;
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stopping) {
        ReapLocked();
        // Answers that came meanwhile first (taken without waiting: a helper that has not
        // answered yet is simply left busy), then held-up helpers, so that their jobs can go
        // to others.
        CollectAnswersLocked(false, ready);
        SetAsideHeldUpLocked();
        DispatchLocked();
        ForgetIdleWakesLocked();
        bool startFailed = false;
        if (m_HelperWanted) {
            m_HelperWanted = false;
            if (StartHelper(lock)) {
                continue; // the new helper takes what waits
            }
            startFailed = true;
        }
        int timeout = static_cast<int>(SetAsideHeldUpLocked().count());
        if (startFailed) {
            // Tried again after a pause, not in a busy loop.
            timeout = timeout < 0 ? kRetryStart : std::min(timeout, kRetryStart);
        }
        // Answers are waited for only while something waits for them; otherwise they are
        // taken at the next turn, which a new job or the next held-up check brings.
        const bool watched = WatchAnswersLocked();
        ready.assign(1, pollfd{m_Event.get(), POLLIN, 0});
        if (watched) {
            for (const std::vector<Helper>* list : {&m_Helpers, &m_Aside}) {
                for (const Helper& helper : *list) {
                    ready.push_back(pollfd{helper.socket.get(), POLLIN, 0});
                }
            }
        }
        lock.unlock();
        const int polled = ::poll(ready.data(), ready.size(), timeout);
        lock.lock();
        if (polled <= 0) {
            continue; // a timeout or an interruption
        }
        if ((ready[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(m_Event.get(), &count, sizeof count);
            m_Signalled = false;
        }
        if (watched) {
            CollectAnswersLocked(true, ready);
        }
    }
}

} // namespace hv::platform
