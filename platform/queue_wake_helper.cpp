#include "platform/queue_wake_helper.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

namespace hv::platform {

namespace {

constexpr unsigned char kWoken = 1;
constexpr unsigned char kRefused = 0;
constexpr std::size_t kMaxRefused = 4096;

// The helper's loop: for each queue file and condition offset it receives, makes the
// library's wake-up call on the mapped condition and answers. It runs in a child forked from
// a process with threads, so it only makes system calls and that one call, which allocates
// nothing and takes no lock of the process.
// It ends when the service's end of the socket closes (the service ended or replaced it).
[[noreturn]] void ServeWakeUps(int socket)
{
    struct sigaction defaultAction
    {
    };
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &defaultAction, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing of the service's stays open here but the standard streams and the socket.
    if (socket > 3) {
        ::close_range(3, static_cast<unsigned int>(socket) - 1, 0);
    }
    ::close_range(static_cast<unsigned int>(socket) + 1, UINT_MAX, 0);
    const long page = ::sysconf(_SC_PAGESIZE);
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
        struct stat info
        {
        };
        if (got == sizeof offset && file >= 0 && ::fstat(file, &info) == 0 &&
            S_ISREG(info.st_mode) && offset <= static_cast<std::uint64_t>(info.st_size) &&
            sizeof(pthread_cond_t) <= static_cast<std::uint64_t>(info.st_size) - offset) {
            const std::uint64_t start = offset & ~static_cast<std::uint64_t>(page - 1);
            const std::size_t length = offset - start + sizeof(pthread_cond_t);
            void* const mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file,
                                        static_cast<off_t>(start));
            if (mapped != MAP_FAILED) {
                ::pthread_cond_signal(reinterpret_cast<pthread_cond_t*>(
                    static_cast<unsigned char*>(mapped) + (offset - start)));
                ::munmap(mapped, length);
                answer = kWoken;
            }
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

CQueueWakeHelper::CQueueWakeHelper(std::chrono::milliseconds deadline) : m_Deadline(deadline) {}

CQueueWakeHelper::~CQueueWakeHelper()
{
    Stop();
}

bool CQueueWakeHelper::Start()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return false;
    }
    UniqueFd ours(ends[0]);
    UniqueFd theirs(ends[1]);
    const pid_t helper = ::fork();
    if (helper < 0) {
        return false;
    }
    if (helper == 0) {
        ServeWakeUps(theirs.get());
    }
    m_Socket = std::move(ours);
    m_Helper = helper;
    return true;
}

void CQueueWakeHelper::Stop()
{
    if (m_Helper > 0) {
        ::kill(m_Helper, SIGKILL);
        while (::waitpid(m_Helper, nullptr, 0) < 0 && errno == EINTR) {
        }
        m_Helper = -1;
    }
    m_Socket.Reset();
}

void CQueueWakeHelper::Prepare()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Socket) {
        Start();
    }
}

bool CQueueWakeHelper::WakeLibraryWaiter(int file, std::size_t conditionOffset)
{
    struct stat info
    {
    };
    if (::fstat(file, &info) != 0) {
        return false;
    }
    const auto key = std::make_pair(info.st_dev, info.st_ino);
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Refused.count(key) != 0) {
        return false;
    }
    // A helper that ended since the last wake-up is replaced at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!m_Socket && !Start()) {
            return false;
        }
        if (Request(file, conditionOffset)) {
            if (AwaitAnswer()) {
                return true;
            }
            if (m_Refused.size() >= kMaxRefused) {
                m_Refused.clear();
            }
            m_Refused.insert(key);
            if (!m_Socket) {
                Start(); // ready for the next peer
            }
            return false;
        }
        Stop();
    }
    return false;
}

bool CQueueWakeHelper::Request(int file, std::size_t conditionOffset)
{
    std::uint64_t offset = conditionOffset;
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
    std::memcpy(CMSG_DATA(header), &file, sizeof file);
    return ::sendmsg(m_Socket.get(), &message, MSG_NOSIGNAL) == sizeof offset;
}

bool CQueueWakeHelper::AwaitAnswer()
{
    const auto deadline = std::chrono::steady_clock::now() + m_Deadline;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{m_Socket.get(), POLLIN, 0};
        const int polled =
            left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count()) + 1) : 0;
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        unsigned char answer = kRefused;
        if (polled > 0 && ::recv(m_Socket.get(), &answer, sizeof answer, 0) == sizeof answer) {
            return answer == kWoken;
        }
        // Stuck in the wake-up, or gone: a fresh helper serves the next one.
        Stop();
        return false;
    }
}

} // namespace hv::platform
