#include "platform/queue_file.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/queue_file_layout.h"

namespace hv::platform {

namespace {

using namespace queue_file_layout;

// The process-shared mutex: lock word (0 free, 1 taken, 2 taken with waiters), owner thread,
// user count, kind; the only kind the library creates is a plain shared mutex.
constexpr std::size_t kMutexOwner = 8;
constexpr std::size_t kMutexUsers = 12;
constexpr std::size_t kMutexKind = 16;
constexpr std::int32_t kSharedPlainMutex = 128;

// The process-shared condition: sequence (8), group start (8), group references (2 x 4),
// group sizes (2 x 4), original size with the internal lock in its low bits, waiter
// references (waiters from bit 3 on).
constexpr std::size_t kConditionGroupReferences = 16;
constexpr std::size_t kConditionGroupSizes = 24;
constexpr std::size_t kConditionInternalLock = 32;
constexpr std::size_t kConditionWaiters = 36;

static_assert(sizeof(pthread_mutex_t) == 40 && sizeof(pthread_cond_t) == 48,
              "queue layout of 64-bit Linux");

std::size_t RoundUp8(std::size_t n)
{
    return (n + 7) & ~std::size_t{7};
}

// Where the slots begin behind the index, and how far apart they are.
std::size_t SlotsOffset(std::size_t maxMessages)
{
    return kIndex + RoundUp8(maxMessages * 8);
}

std::size_t SlotStride(std::size_t maxMessageSize)
{
    return RoundUp8(maxMessageSize) + kSlotHeader;
}

// Each field is read and written exactly once where the code says so, never re-read.
template <typename T> T Load(const unsigned char* at)
{
    return __atomic_load_n(reinterpret_cast<const T*>(at), __ATOMIC_RELAXED);
}

template <typename T> void Store(unsigned char* at, T value)
{
    __atomic_store_n(reinterpret_cast<T*>(at), value, __ATOMIC_RELAXED);
}

long Futex(int* word, int operation, int value, const timespec* timeout)
{
    return ::syscall(SYS_futex, word, operation, value, timeout, nullptr, 0);
}

std::int32_t ThreadId()
{
    thread_local const auto id = static_cast<std::int32_t>(::syscall(SYS_gettid));
    return id;
}

// A file cut short under its mapping raises SIGBUS on access; inside Guarded that ends the
// operation instead of the process.
thread_local sigjmp_buf* t_BusGuard = nullptr;
struct sigaction g_PreviousBusAction;

void OnBusError(int, siginfo_t*, void*)
{
    if (t_BusGuard != nullptr) {
        siglongjmp(*t_BusGuard, 1);
    }
    // Not an access of ours: the access repeats under the previous handling.
    ::sigaction(SIGBUS, &g_PreviousBusAction, nullptr);
}

void InstallBusHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action
        {
        };
        action.sa_sigaction = &OnBusError;
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, &g_PreviousBusAction);
    });
}

// Runs body; false when an access to the mapping failed. body must own no resources, as its
// frames are left without unwinding then.
template <typename Body> bool Guarded(Body&& body)
{
    sigjmp_buf jump;
    sigjmp_buf* const outer = t_BusGuard;
    if (sigsetjmp(jump, 0) != 0) {
        t_BusGuard = outer;
        return false;
    }
    t_BusGuard = &jump;
    body();
    t_BusGuard = outer;
    return true;
}

} // namespace

std::unique_ptr<CQueueFile> CQueueFile::Open(const std::string& path, std::size_t maxMessages,
                                             std::size_t maxMessageSize, std::string& reason,
                                             bool* missing)
{
    if (missing != nullptr) {
        *missing = false;
    }
    if (maxMessages == 0 || maxMessages > kMaxMessagesSupported || maxMessageSize == 0) {
        reason = "unsupported queue shape";
        return nullptr;
    }
    InstallBusHandler();
    UniqueFd file(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        const int error = errno;
        if (error == ENOENT && missing != nullptr) {
            *missing = true;
        }
        reason = error == ENOENT  ? "queue file not found"
                 : error == ELOOP ? "queue file is a symbolic link"
                                  : "queue file cannot be opened";
        return nullptr;
    }
    const std::size_t size = SlotsOffset(maxMessages) + maxMessages * SlotStride(maxMessageSize);
    struct stat info
    {
    };
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        reason = "queue file is not a regular file";
        return nullptr;
    }
    if (static_cast<std::uint64_t>(info.st_size) != size) {
        reason = "queue file has an unexpected size";
        return nullptr;
    }
    void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    if (base == MAP_FAILED) {
        reason = "queue file cannot be mapped";
        return nullptr;
    }
    std::unique_ptr<CQueueFile> queue(new CQueueFile(
        std::move(file), static_cast<unsigned char*>(base), size, maxMessages, maxMessageSize));
    bool shaped = false;
    const bool readable = Guarded([&] { shaped = queue->StatesItsShape(); });
    if (!readable || !shaped) {
        reason = "queue header out of shape";
        return nullptr;
    }
    return queue;
}

CQueueFile::CQueueFile(UniqueFd file, unsigned char* base, std::size_t mappedSize,
                       std::size_t maxMessages, std::size_t maxMessageSize)
    : m_File(std::move(file)), m_Base(base), m_MappedSize(mappedSize), m_MaxMessages(maxMessages),
      m_MaxMessageSize(maxMessageSize), m_SlotsOffset(SlotsOffset(maxMessages)),
      m_SlotStride(SlotStride(maxMessageSize))
{
}

CQueueFile::~CQueueFile()
{
    ::munmap(m_Base, m_MappedSize);
}

bool CQueueFile::MayHaveMessages() const
{
    bool any = false;
    Guarded([&] { any = Load<std::uint64_t>(m_Base + kCountField) != 0; });
    return any;
}

bool CQueueFile::IsUnlinked() const
{
    struct stat info
    {
    };
    return ::fstat(m_File.get(), &info) != 0 || info.st_nlink == 0;
}

unsigned char* CQueueFile::Slot(std::uint32_t slot) const
{
    return m_Base + m_SlotsOffset + slot * m_SlotStride;
}

bool CQueueFile::ReadIndex(std::uint32_t* slots) const
{
    std::uint64_t seen = 0;
    for (std::size_t position = 0; position < m_MaxMessages; ++position) {
        const std::size_t entry = kIndex + position * 8;
        // Unsigned, so that any stored distance wraps instead of overflowing.
        const std::uint64_t target =
            entry + static_cast<std::uint64_t>(Load<std::int64_t>(m_Base + entry));
        if (target < m_SlotsOffset || (target - m_SlotsOffset) % m_SlotStride != 0) {
            return false;
        }
        const std::uint64_t slot = (target - m_SlotsOffset) / m_SlotStride;
        if (slot >= m_MaxMessages || ((seen >> slot) & 1u) != 0) {
            return false;
        }
        seen |= std::uint64_t{1} << slot;
        slots[position] = static_cast<std::uint32_t>(slot);
    }
    return true;
}

void CQueueFile::WriteIndexEntry(std::size_t position, std::uint32_t slot)
{
    const std::size_t entry = kIndex + position * 8;
    Store<std::int64_t>(m_Base + entry,
                        static_cast<std::int64_t>(m_SlotsOffset + slot * m_SlotStride) -
                            static_cast<std::int64_t>(entry));
}

bool CQueueFile::Lock(Clock::time_point deadline)
{
    auto* word = reinterpret_cast<int*>(m_Base + kMutex);
    int expected = 0;
    if (!__atomic_compare_exchange_n(word, &expected, 1, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED)) {
        // Taken: mark it contended, so that its holder wakes us, and wait until the deadline.
        while (__atomic_exchange_n(word, 2, __ATOMIC_ACQUIRE) != 0) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                return false;
            }
            const auto nanoseconds =
                std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            const timespec timeout{static_cast<time_t>(nanoseconds / 1000000000),
                                   static_cast<long>(nanoseconds % 1000000000)};
            Futex(word, FUTEX_WAIT, 2, &timeout);
        }
    }
    Store<std::int32_t>(m_Base + kMutex + kMutexOwner, ThreadId());
    Store<std::uint32_t>(m_Base + kMutex + kMutexUsers,
                         Load<std::uint32_t>(m_Base + kMutex + kMutexUsers) + 1);
    return true;
}

void CQueueFile::Unlock()
{
    Store<std::int32_t>(m_Base + kMutex + kMutexOwner, 0);
    Store<std::uint32_t>(m_Base + kMutex + kMutexUsers,
                         Load<std::uint32_t>(m_Base + kMutex + kMutexUsers) - 1);
    auto* word = reinterpret_cast<int*>(m_Base + kMutex);
    if (__atomic_exchange_n(word, 0, __ATOMIC_RELEASE) > 1) {
        Futex(word, FUTEX_WAKE, 1, nullptr);
    }
}

bool CQueueFile::Signal(std::size_t conditionOffset)
{
    // The library wakes a waiting peer through the condition's own functions, which wait
    // without limit while the condition's internal lock is held or an old group of waiters
    // drains. Between honest peers such states pass in a moment: wait for them here the way
    // those functions do (asking to be woken), but only until a deadline.
    unsigned char* const condition = m_Base + conditionOffset;
    auto* const internalLock = reinterpret_cast<std::uint32_t*>(condition + kConditionInternalLock);
    const auto deadline = Clock::now() + m_WakeTimeout;
    for (;;) {
        if ((Load<std::uint32_t>(condition + kConditionWaiters) >> 3) == 0) {
            return true; // nobody waits
        }
        std::uint32_t* busy = nullptr;
        std::uint32_t busyValue = 0;
        std::uint32_t state = __atomic_load_n(internalLock, __ATOMIC_RELAXED);
        const unsigned group = static_cast<unsigned>(Load<std::uint64_t>(condition) & 1u) ^ 1u;
        auto* const references =
            reinterpret_cast<std::uint32_t*>(condition + kConditionGroupReferences + 4 * group);
        if ((state & 3u) != 0) {
            // Held: mark it contended, so that its holder wakes us when it lets go.
            const std::uint32_t contended = (state & ~3u) | 2u;
            if ((state & 3u) == 2u ||
                __atomic_compare_exchange_n(internalLock, &state, contended, false,
                                            __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
                busy = internalLock;
                busyValue = contended;
            }
        } else if (Load<std::uint32_t>(condition + kConditionGroupSizes + 4 * group) == 0 &&
                   (__atomic_load_n(references, __ATOMIC_RELAXED) >> 1) != 0) {
            // Old waiters still leave: ask the last one to wake us.
            busyValue = __atomic_fetch_or(references, 1u, __ATOMIC_RELAXED) | 1u;
            busy = (busyValue >> 1) != 0 ? references : nullptr;
        } else {
            ::pthread_cond_signal(reinterpret_cast<pthread_cond_t*>(condition));
            return true;
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            return false;
        }
        if (busy != nullptr) {
            const timespec timeout{
                0,
                static_cast<long>(std::min<std::chrono::nanoseconds::rep>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(left).count(), 1000000))};
            Futex(reinterpret_cast<int*>(busy), FUTEX_WAIT, static_cast<int>(busyValue), &timeout);
            // The wake-up may have been meant for a peer waiting on the same word: pass one
            // on (a peer woken for nothing looks again and waits on).
            Futex(reinterpret_cast<int*>(busy), FUTEX_WAKE, 1, nullptr);
        }
    }
}

template <typename Body>
CQueueFile::Result CQueueFile::Locked(Clock::time_point lockDeadline, const char*& reason,
                                      Body&& body)
{
    Result result = Result::Broken;
    volatile bool locked = false;
    const bool completed = Guarded([&] {
        if (Load<std::int32_t>(m_Base + kMutex + kMutexKind) != kSharedPlainMutex) {
            reason = "queue lock of an unknown kind";
            return;
        }
        if (!Lock(lockDeadline)) {
            reason = kLockNotTakenInTime;
            return;
        }
        locked = true;
        std::size_t wake = 0; // the condition to signal once the lock is released
        result = body(wake);
        Unlock();
        locked = false;
        if (wake != 0 && !Signal(wake)) {
            reason = kWakeUpNotDelivered;
            result = Result::Broken;
        }
    });
    if (!completed) {
        if (locked) {
            Guarded([&] { Unlock(); });
        }
        reason = "queue file cut short";
        return Result::Broken;
    }
    return result;
}

bool CQueueFile::StatesItsShape() const
{
    return Load<std::uint32_t>(m_Base + kStateField) == kInitialised &&
           Load<std::uint64_t>(m_Base + kMaxMessagesField) == m_MaxMessages &&
           Load<std::uint64_t>(m_Base + kMaxSizeField) == m_MaxMessageSize;
}

bool CQueueFile::ReadHeader(Header& header, const char*& reason) const
{
    header.count = Load<std::uint64_t>(m_Base + kCountField);
    header.first = Load<std::uint64_t>(m_Base + kFirstField);
    const bool inShape = StatesItsShape() && header.count <= m_MaxMessages &&
                         header.first < m_MaxMessages && ReadIndex(header.slots);
    if (!inShape) {
        reason = "queue header out of shape";
    }
    return inShape;
}

CQueueFile::Result CQueueFile::Send(const void* message, std::size_t size, unsigned int priority,
                                    std::size_t limit, Clock::time_point lockDeadline,
                                    const char*& reason)
{
    if (size > m_MaxMessageSize) {
        reason = "message longer than the queue's slots";
        return Result::Broken;
    }
    return Locked(lockDeadline, reason, [&](std::size_t& wake) {
        bool wakeReceiver = false;
        const Result result = SendLocked(message, size, priority, limit, wakeReceiver, reason);
        wake = wakeReceiver ? kReceiveCondition : 0;
        return result;
    });
}

CQueueFile::Result CQueueFile::Receive(void* buffer, std::size_t& size, unsigned int& priority,
                                       Clock::time_point lockDeadline, const char*& reason)
{
    return Locked(lockDeadline, reason, [&](std::size_t& wake) {
        bool wakeSender = false;
        const Result result = ReceiveLocked(buffer, size, priority, wakeSender, reason);
        wake = wakeSender ? kSendCondition : 0;
        return result;
    });
}

CQueueFile::Result CQueueFile::Check(Clock::time_point lockDeadline, const char*& reason)
{
    return Locked(lockDeadline, reason, [&](std::size_t&) {
        Header header;
        return ReadHeader(header, reason) ? Result::Done : Result::Broken;
    });
}

CQueueFile::Result CQueueFile::SendLocked(const void* message, std::size_t size,
                                          unsigned int priority, std::size_t limit,
                                          bool& wakeReceiver, const char*& reason)
{
    Header header;
    if (!ReadHeader(header, reason)) {
        return Result::Broken;
    }
    if (header.count >= limit || header.count >= m_MaxMessages) {
        return Result::Full;
    }
    const std::size_t n = m_MaxMessages;
    const auto at = [&](std::size_t k) { return (header.first + k) % n; }; // k-th waiting entry
    const auto priorityOf = [&](std::size_t k) {
        return Load<std::uint32_t>(Slot(header.slots[at(k)]) + kSlotPriority);
    };
    std::uint32_t slot = 0;
    if (header.count == 0 || priority <= priorityOf(0)) {
        // Before every waiting message: the free entry in front of the first one.
        const std::size_t newFirst = (header.first + n - 1) % n;
        slot = header.slots[newFirst];
        Store<std::uint64_t>(m_Base + kFirstField, newFirst);
    } else if (priority > priorityOf(header.count - 1)) {
        // After every waiting message: the free entry behind the last one.
        slot = header.slots[at(header.count)];
    } else {
        // Before the first waiting message of at least this priority: the entries from there
        // move one place on, into the free entry behind the last one.
        std::size_t place = 1;
        while (place < header.count && priorityOf(place) < priority) {
            ++place;
        }
        slot = header.slots[at(header.count)];
        for (std::size_t k = header.count; k > place; --k) {
            WriteIndexEntry(at(k), header.slots[at(k - 1)]);
        }
        WriteIndexEntry(at(place), slot);
    }
    unsigned char* const target = Slot(slot);
    Store<std::uint64_t>(target, size);
    Store<std::uint32_t>(target + kSlotPriority, priority);
    if (size != 0) {
        std::memcpy(target + kSlotHeader, message, size);
    }
    Store<std::uint64_t>(m_Base + kCountField, header.count + 1);
    wakeReceiver = Load<std::uint64_t>(m_Base + kBlockedReceiversField) != 0;
    return Result::Done;
}

CQueueFile::Result CQueueFile::ReceiveLocked(void* buffer, std::size_t& size,
                                             unsigned int& priority, bool& wakeSender,
                                             const char*& reason)
{
    Header header;
    if (!ReadHeader(header, reason)) {
        return Result::Broken;
    }
    if (header.count == 0) {
        return Result::Empty;
    }
    unsigned char* const source =
        Slot(header.slots[(header.first + header.count - 1) % m_MaxMessages]);
    const std::uint64_t length = Load<std::uint64_t>(source);
    if (length > m_MaxMessageSize) {
        reason = "message longer than its slot";
        return Result::Broken;
    }
    priority = Load<std::uint32_t>(source + kSlotPriority);
    std::memcpy(buffer, source + kSlotHeader, length);
    size = static_cast<std::size_t>(length);
    // The slot keeps nothing of the message (a request may carry credentials).
    std::memset(source + kSlotHeader, 0, m_SlotStride - kSlotHeader);
    Store<std::uint64_t>(source, 0);
    Store<std::uint32_t>(source + kSlotPriority, 0);
    Store<std::uint64_t>(m_Base + kCountField, header.count - 1);
    wakeSender = Load<std::uint64_t>(m_Base + kBlockedSendersField) != 0;
    return Result::Done;
}

} // namespace hv::platform
