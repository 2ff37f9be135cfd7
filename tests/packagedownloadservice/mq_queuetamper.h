#pragma once
// What a hostile local client can do to a queue file: write its header, index and slots
// directly, and take its lock in another process and keep it.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/queue_file_layout.h"

// Offsets in a queue file, as the platform's queue access reads them.
namespace QueueFileField {
using namespace hv::platform::queue_file_layout;
constexpr std::size_t kState = kStateField;
constexpr std::size_t kMaxMessages = kMaxMessagesField;
constexpr std::size_t kCount = kCountField;
constexpr std::size_t kFirst = kFirstField;
} // namespace QueueFileField

class MappedQueueFile
{
public:
    explicit MappedQueueFile(const std::string& path)
    {
        m_Fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        struct stat info
        {
        };
        if (m_Fd >= 0 && ::fstat(m_Fd, &info) == 0 && info.st_size > 0) {
            m_Size = static_cast<std::size_t>(info.st_size);
            void* data = ::mmap(nullptr, m_Size, PROT_READ | PROT_WRITE, MAP_SHARED, m_Fd, 0);
            m_Data = data == MAP_FAILED ? nullptr : static_cast<unsigned char*>(data);
        }
    }
    ~MappedQueueFile()
    {
        if (m_Data != nullptr) {
            ::munmap(m_Data, m_Size);
        }
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    MappedQueueFile(const MappedQueueFile&) = delete;
    MappedQueueFile& operator=(const MappedQueueFile&) = delete;

    bool Ok() const { return m_Data != nullptr; }
    std::size_t Size() const { return m_Size; }
    unsigned char* Data() { return m_Data; }
    template <typename T> void Put(std::size_t at, T value)
    {
        std::memcpy(m_Data + at, &value, sizeof value);
    }
    template <typename T> T Get(std::size_t at) const
    {
        T value;
        std::memcpy(&value, m_Data + at, sizeof value);
        return value;
    }
    pthread_mutex_t* Mutex()
    {
        return reinterpret_cast<pthread_mutex_t*>(m_Data + QueueFileField::kMutex);
    }

    // Puts a message whose length field says `length` behind the waiting ones, under the
    // queue's lock as a sender would, with `bytes` as its content.
    void InjectLength(std::uint64_t length, const std::string& bytes = "")
    {
        ::pthread_mutex_lock(Mutex());
        const auto count = Get<std::uint64_t>(QueueFileField::kCount);
        const auto first = Get<std::uint64_t>(QueueFileField::kFirst);
        const auto messages = Get<std::uint64_t>(QueueFileField::kMaxMessages);
        if (messages == 0) {
            ::pthread_mutex_unlock(Mutex());
            return;
        }
        const std::size_t entry = QueueFileField::kIndex + 8 * ((first + count) % messages);
        const std::size_t slot = entry + Get<std::int64_t>(entry);
        Put<std::uint64_t>(slot, length);
        Put<std::uint32_t>(slot + QueueFileField::kSlotPriority, 0);
        std::memcpy(m_Data + slot + QueueFileField::kSlotHeader, bytes.data(), bytes.size());
        Put<std::uint64_t>(QueueFileField::kCount, count + 1);
        ::pthread_mutex_unlock(Mutex());
    }

private:
    int m_Fd = -1;
    std::size_t m_Size = 0;
    unsigned char* m_Data = nullptr;
};

// A child process that takes the lock of the queue at `path` and keeps it: stopped by
// SIGSTOP (`stop`; continued with SIGCONT it lets the lock go and ends) or ended. Returns its
// process id once it holds the lock.
inline pid_t HoldQueueLock(const std::string& path, bool stop)
{
    MappedQueueFile file(path);
    if (!file.Ok()) {
        return -1;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A stopped holder ends with the test process, even one that ends without its clean-up.
        if (stop && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) {
            ::_exit(1);
        }
        ::pthread_mutex_lock(file.Mutex());
        if (stop) {
            ::raise(SIGSTOP);
            ::pthread_mutex_unlock(file.Mutex());
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, stop ? WUNTRACED : 0);
    return pid;
}
