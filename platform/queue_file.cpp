#include "platform/queue_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/futex.h"
#include "platform/queue_file_layout.h"
#include "platform/shared_mutex_probe.h"

namespace hv::platform {

namespace {

using namespace queue_file_layout;

// The process-shared mutex is taken only through its lock word (0 free, 1 taken, 2 taken with
// waiters), the way the C library's plain kind works, with a deadline, and only when its kind
// is plain shared, as an honest peer leaves it (with or without the lock elision mark). The
// places of both words are learnt from the C library's behaviour, since its structure layout
// is its own; nothing else in the mutex is read or written.

// The message count is a 64-bit word; waiters wait on its low half.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the count's low half comes first");

static_assert(sizeof(pthread_mutex_t) == 40 && sizeof(pthread_cond_t) == 48,
              "queue layout of 64-bit Linux");
static_assert(kCountField + 8 == kMutex && kMutex + sizeof(pthread_mutex_t) == kReceiveCondition &&
                  kReceiveCondition + sizeof(pthread_cond_t) == kSendCondition &&
                  kSendCondition + sizeof(pthread_cond_t) == kFirstField,
              "the queue header holds the mutex and both conditions in a row");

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

// A file cut short under its mapping (or a full file system under a sparse file) raises
// SIGBUS on access. The process-wide handler for it is installed once, on the first queue
// mapped, and chained to the handler it replaces: a SIGBUS whose address lies in the mapping
// that a Guarded access of this thread is reading ends that access instead of the process;
// every other SIGBUS goes to the earlier handler, or keeps its default effect.
struct BusGuard
{
    sigjmp_buf* jump;
    const unsigned char* begin;
    const unsigned char* end;
};
thread_local BusGuard* t_BusGuard = nullptr;
struct sigaction g_PreviousBusAction;

void OnBusError(int signal, siginfo_t* info, void* context)
{
    const BusGuard* const guard = t_BusGuard;
    const auto* const address = static_cast<const unsigned char*>(info->si_addr);
    if (guard != nullptr && info->si_code > 0 && address >= guard->begin && address < guard->end) {
        siglongjmp(*guard->jump, 1);
    }
    const struct sigaction& previous = g_PreviousBusAction;
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN && info->si_code <= 0) {
        return; // sent by a process: ignored as before
    }
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // The default action (a fault cannot be ignored): end the process by this signal.
    struct sigaction fallback
    {
    };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    ::raise(SIGBUS);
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

// Runs body, which reads or writes the mapping of `size` bytes at `base`; false when an access
// to that mapping failed. body must own no resources, as its frames are left without
// unwinding then.
template <typename Body> bool Guarded(const unsigned char* base, std::size_t size, Body&& body)
{
    sigjmp_buf jump;
    BusGuard guard{&jump, base, base + size};
    BusGuard* const outer = t_BusGuard;
    if (sigsetjmp(jump, 0) != 0) {
        t_BusGuard = outer;
        return false;
    }
    t_BusGuard = &guard;
    body();
    t_BusGuard = outer;
    return true;
}

} // namespace

UniqueFd CQueueFile::MakeFile(int folder, std::size_t maxMessages, std::size_t maxMessageSize,
                              unsigned int mode, std::string& temporaryName, std::string& reason,
                              int& systemError)
{
    temporaryName.clear();
    systemError = 0;
    if (maxMessages == 0 || maxMessages > kMaxMessagesSupported || maxMessageSize == 0) {
        reason = "unsupported queue shape";
        return UniqueFd();
    }
    // Made without a name where the file system allows (naming it later goes by the
    // descriptor's name in /proc, which needs no privilege), so that no peer ever opens a
    // half-made queue; else under a private temporary name.
    UniqueFd file;
    if (::access("/proc/self/fd", X_OK) == 0) {
        file = UniqueFd(::openat(folder, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, mode));
    }
    for (int attempt = 0; !file && attempt < 16; ++attempt) {
        const std::string candidate = PrivateTemporaryName();
        file =
            UniqueFd(::openat(folder, candidate.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
        if (file) {
            temporaryName = candidate;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (!file) {
        systemError = errno;
        reason = std::string("queue file cannot be made: ") + std::strerror(systemError);
        return UniqueFd();
    }
    // Written through the descriptor only: a full file system fails a call, never an access.
    const auto fail = [&](const char* what, int error) {
        if (!temporaryName.empty()) {
            ::unlinkat(folder, temporaryName.c_str(), 0);
            temporaryName.clear();
        }
        systemError = error;
        reason = std::string(what) + std::strerror(error);
        return UniqueFd();
    };
    if (::fchmod(file.get(), mode) != 0) {
        return fail("queue file cannot be made: ", errno);
    }
    const std::size_t slots = SlotsOffset(maxMessages);
    const std::size_t size = slots + maxMessages * SlotStride(maxMessageSize);
    if (const int error = ::posix_fallocate(file.get(), 0, static_cast<off_t>(size))) {
        return fail("queue file cannot be allocated: ", error);
    }
    // The header as the library builds it: a mutex and two conditions made by the C library
    // for sharing between processes, the index leading entry k to slot k. The state word
    // that marks the queue usable is written last.
    std::vector<unsigned char> header(slots, 0);
    Store<std::uint64_t>(header.data() + kHeader, kIndex - kHeader); // the index's distance
    Store<std::uint64_t>(header.data() + kMaxMessagesField, maxMessages);
    Store<std::uint64_t>(header.data() + kMaxSizeField, maxMessageSize);
    pthread_mutexattr_t mutexAttributes;
    pthread_condattr_t conditionAttributes;
    pthread_mutex_t mutex;
    pthread_cond_t condition;
    ::pthread_mutexattr_init(&mutexAttributes);
    ::pthread_mutexattr_setpshared(&mutexAttributes, PTHREAD_PROCESS_SHARED);
    ::pthread_mutex_init(&mutex, &mutexAttributes);
    ::pthread_mutexattr_destroy(&mutexAttributes);
    ::pthread_condattr_init(&conditionAttributes);
    ::pthread_condattr_setpshared(&conditionAttributes, PTHREAD_PROCESS_SHARED);
    ::pthread_cond_init(&condition, &conditionAttributes);
    ::pthread_condattr_destroy(&conditionAttributes);
    std::memcpy(header.data() + kMutex, &mutex, sizeof mutex);
    std::memcpy(header.data() + kReceiveCondition, &condition, sizeof condition);
    std::memcpy(header.data() + kSendCondition, &condition, sizeof condition);
    for (std::size_t k = 0; k < maxMessages; ++k) {
        const std::size_t entry = kIndex + k * 8;
        Store<std::int64_t>(header.data() + entry,
                            static_cast<std::int64_t>(slots + k * SlotStride(maxMessageSize)) -
                                static_cast<std::int64_t>(entry));
    }
    const std::uint32_t initialised = kInitialised;
    if (::pwrite(file.get(), header.data() + kHeader, slots - kHeader, kHeader) !=
            static_cast<ssize_t>(slots - kHeader) ||
        ::pwrite(file.get(), &initialised, sizeof initialised, kStateField) !=
            static_cast<ssize_t>(sizeof initialised)) {
        return fail("queue file cannot be written: ", errno != 0 ? errno : EIO);
    }
    return file;
}

std::unique_ptr<CQueueFile> CQueueFile::Create(const std::string& path, std::size_t maxMessages,
                                               std::size_t maxMessageSize, unsigned int mode,
                                               std::string& reason, bool* exists, int* systemError)
{
    if (exists != nullptr) {
        *exists = false;
    }
    int ignored = 0;
    int& error = systemError != nullptr ? *systemError : ignored;
    error = 0;
    const std::size_t slash = path.find_last_of('/');
    const std::string folderPath = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const UniqueFd folder(::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        error = errno;
        reason = std::string("queue file cannot be made: ") + std::strerror(error);
        return nullptr;
    }
    std::string temporaryName;
    UniqueFd file =
        MakeFile(folder.get(), maxMessages, maxMessageSize, mode, temporaryName, reason, error);
    if (!file) {
        return nullptr;
    }
    // Mapped through the descriptor it was made with before it gets its name: the name is
    // never looked up again.
    const int descriptor = file.get();
    auto queue = Map(std::move(file), maxMessages, maxMessageSize, reason);
    if (!queue) {
        error = -1;
    } else if (temporaryName.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
        if (::linkat(AT_FDCWD, self.c_str(), folder.get(), name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            error = errno;
        }
    } else if (::renameat2(folder.get(), temporaryName.c_str(), folder.get(), name.c_str(),
                           RENAME_NOREPLACE) == 0) {
        temporaryName.clear();
    } else {
        error = errno;
        // A file system without the flag: an exclusive link, then the temporary name goes.
        if ((error == EINVAL || error == ENOSYS) &&
            ::linkat(folder.get(), temporaryName.c_str(), folder.get(), name.c_str(), 0) == 0) {
            error = 0;
        } else if (error == EINVAL || error == ENOSYS) {
            error = errno;
        }
    }
    if (!temporaryName.empty()) {
        ::unlinkat(folder.get(), temporaryName.c_str(), 0);
    }
    if (error > 0) {
        if (error == EEXIST && exists != nullptr) {
            *exists = true;
        }
        reason = std::string("queue file cannot be made: ") + std::strerror(error);
    }
    if (error != 0) {
        if (error < 0) {
            error = 0; // out of shape after all: no system call failed
        }
        return nullptr;
    }
    return queue;
}

std::unique_ptr<CQueueFile> CQueueFile::Place(int folder, const std::string& name,
                                              std::size_t maxMessages, std::size_t maxMessageSize,
                                              unsigned int mode, DisplacedEntry& displaced,
                                              std::string& reason,
                                              const RemoveFolderLater& removeFolder)
{
    displaced = DisplacedEntry{};
    std::string temporaryName;
    int error = 0;
    UniqueFd file =
        MakeFile(folder, maxMessages, maxMessageSize, mode, temporaryName, reason, error);
    if (!file) {
        return nullptr;
    }
    const int descriptor = file.get();
    auto queue = Map(std::move(file), maxMessages, maxMessageSize, reason);
    if (!queue) {
        if (!temporaryName.empty()) {
            ::unlinkat(folder, temporaryName.c_str(), 0);
        }
        return nullptr;
    }
    if (!PlaceFileAt(folder, descriptor, temporaryName, name, displaced, reason, {},
                     removeFolder)) {
        return nullptr;
    }
    return queue;
}

std::unique_ptr<CQueueFile> CQueueFile::Open(const std::string& path, std::size_t maxMessages,
                                             std::size_t maxMessageSize, std::string& reason,
                                             bool* missing)
{
    if (missing != nullptr) {
        *missing = false;
    }
    // Map checks the shape and the C library before it maps anything.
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
    return Map(std::move(file), maxMessages, maxMessageSize, reason);
}

std::unique_ptr<CQueueFile> CQueueFile::Map(UniqueFd file, std::size_t maxMessages,
                                            std::size_t maxMessageSize, std::string& reason)
{
    if (maxMessages == 0 || maxMessages > kMaxMessagesSupported || maxMessageSize == 0) {
        reason = "unsupported queue shape";
        return nullptr;
    }
    const std::optional<SharedMutexShape>& mutexShape = ProbedSharedMutexShape();
    if (!mutexShape) {
        reason = "the C library's shared mutex has no lock word this code can take";
        return nullptr;
    }
    InstallBusHandler();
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
    std::unique_ptr<CQueueFile> queue(new CQueueFile(std::move(file),
                                                     static_cast<unsigned char*>(base), size,
                                                     maxMessages, maxMessageSize, *mutexShape));
    bool shaped = false;
    const bool readable =
        Guarded(queue->m_Base, queue->m_MappedSize, [&] { shaped = queue->StatesItsShape(); });
    if (!readable || !shaped) {
        reason = "queue header out of shape";
        return nullptr;
    }
    return queue;
}

CQueueFile::CQueueFile(UniqueFd file, unsigned char* base, std::size_t mappedSize,
                       std::size_t maxMessages, std::size_t maxMessageSize,
                       const SharedMutexShape& mutexShape)
    : m_File(std::move(file)), m_Base(base), m_MappedSize(mappedSize), m_MaxMessages(maxMessages),
      m_MaxMessageSize(maxMessageSize), m_SlotsOffset(SlotsOffset(maxMessages)),
      m_SlotStride(SlotStride(maxMessageSize)), m_MutexShape(mutexShape)
{
}

CQueueFile::~CQueueFile()
{
    ::munmap(m_Base, m_MappedSize);
}

bool CQueueFile::MayHaveMessages() const
{
    bool any = false;
    Guarded(m_Base, m_MappedSize, [&] { any = Load<std::uint64_t>(m_Base + kCountField) != 0; });
    return any;
}

std::size_t CQueueFile::MessageCount() const
{
    std::uint64_t count = 0;
    Guarded(m_Base, m_MappedSize, [&] { count = Load<std::uint64_t>(m_Base + kCountField); });
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, m_MaxMessages));
}

bool CQueueFile::WaitForMessages(Clock::duration timeout) const
{
    std::uint32_t count = 1;
    Guarded(m_Base, m_MappedSize, [&] { count = Load<std::uint32_t>(m_Base + kCountField); });
    if (count != 0 || timeout <= Clock::duration::zero()) {
        return false;
    }
    return FutexWait(m_Base + kCountField, 0,
                     std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
}

std::unique_ptr<CQueueDoorbell> CQueueFile::StartDoorbell() const
{
    UniqueFd file = Duplicate();
    if (!file || m_Waker == nullptr) {
        return nullptr;
    }
    return m_Waker->StartDoorbell(std::move(file));
}

void CQueueFile::WakeCountWaiters()
{
    FutexWakeAll(m_Base + kCountField);
}

bool CQueueFile::IsUnlinked() const
{
    struct stat info
    {
    };
    return !Stat(info) || info.st_nlink == 0;
}

bool CQueueFile::Stat(struct stat& info) const
{
    return ::fstat(m_File.get(), &info) == 0;
}

UniqueFd CQueueFile::Duplicate() const
{
    return UniqueFd(::fcntl(m_File.get(), F_DUPFD_CLOEXEC, 0));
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
    auto* word = reinterpret_cast<int*>(m_Base + kMutex + m_MutexShape.lockWord);
    int expected = 0;
    if (!__atomic_compare_exchange_n(word, &expected, 1, false, __ATOMIC_ACQUIRE,
                                     __ATOMIC_RELAXED)) {
        // Taken: mark it contended, so that its holder wakes us, and wait until the deadline.
        while (__atomic_exchange_n(word, 2, __ATOMIC_ACQUIRE) != 0) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) {
                return false;
            }
            FutexWait(word, 2, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count());
        }
    }
    return true;
}

void CQueueFile::Unlock()
{
    auto* word = reinterpret_cast<int*>(m_Base + kMutex + m_MutexShape.lockWord);
    if (__atomic_exchange_n(word, 0, __ATOMIC_RELEASE) > 1) {
        FutexWake(word, 1);
    }
}

template <typename Body>
CQueueFile::Result CQueueFile::Locked(Clock::time_point lockDeadline, const char*& reason,
                                      Body&& body)
{
    Result result = Result::Broken;
    volatile bool locked = false;
    const bool completed = Guarded(m_Base, m_MappedSize, [&] {
        if (!IsPlainSharedKind(m_MutexShape,
                               Load<std::int32_t>(m_Base + kMutex + m_MutexShape.kindWord))) {
            reason = "queue lock of an unknown kind";
            return;
        }
        const auto start = Clock::now();
        const bool taken = Lock(lockDeadline);
        m_LastLockWait.store(Clock::now() - start, std::memory_order_relaxed);
        if (!taken) {
            reason = "queue lock not taken in time";
            result = Result::LockBusy;
            return;
        }
        locked = true;
        result = body();
        Unlock();
        locked = false;
    });
    if (!completed) {
        if (locked) {
            Guarded(m_Base, m_MappedSize, [&] { Unlock(); });
        }
        reason = "queue file cut short";
        return Result::Broken;
    }
    return result;
}

CQueueFile::Result CQueueFile::WakeAfter(Result result, std::size_t condition, const char*& reason)
{
    if (result != Result::Done) {
        return result;
    }
    if (condition != 0 && m_Waker != nullptr &&
        !m_Waker->WakeLibraryWaiter(m_File.get(), condition)) {
        reason = "queue wake-up not delivered in time";
        return Result::NotWoken;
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
    bool wakeReceiver = false;
    const Result result = Locked(lockDeadline, reason, [&] {
        return SendLocked(message, size, priority, limit, wakeReceiver, reason);
    });
    if (result == Result::Done) {
        WakeCountWaiters();
    }
    return WakeAfter(result, wakeReceiver ? kReceiveCondition : 0, reason);
}

CQueueFile::Result CQueueFile::Receive(void* buffer, std::size_t& size, unsigned int& priority,
                                       Clock::time_point lockDeadline, const char*& reason)
{
    bool wakeSender = false;
    const Result result = Locked(lockDeadline, reason, [&] {
        return ReceiveLocked(buffer, size, priority, wakeSender, reason);
    });
    return WakeAfter(result, wakeSender ? kSendCondition : 0, reason);
}

CQueueFile::Result CQueueFile::Check(Clock::time_point lockDeadline, const char*& reason)
{
    return Locked(lockDeadline, reason, [&] {
        Header header;
        return ReadHeader(header, reason) ? Result::Done : Result::Broken;
    });
}

std::vector<CQueueFile::Salvaged> CQueueFile::Salvage(Clock::time_point lockDeadline)
{
    // Read into storage made beforehand: a fault leaves the reading without unwinding.
    std::vector<unsigned char> bytes(m_MaxMessages * m_MaxMessageSize);
    std::vector<std::size_t> sizes(m_MaxMessages);
    std::vector<unsigned int> priorities(m_MaxMessages);
    std::size_t taken = 0;
    volatile bool locked = false;
    const auto read = [&] {
        Header header;
        header.count = Load<std::uint64_t>(m_Base + kCountField);
        header.first = Load<std::uint64_t>(m_Base + kFirstField);
        // The shape words may be what broke: only what leads to the messages must hold.
        if (header.count > m_MaxMessages || header.first >= m_MaxMessages ||
            !ReadIndex(header.slots)) {
            return;
        }
        for (std::size_t k = header.count; k-- > 0;) {
            const unsigned char* source = Slot(header.slots[(header.first + k) % m_MaxMessages]);
            const std::uint64_t length = Load<std::uint64_t>(source);
            if (length > m_MaxMessageSize) {
                continue; // as Receive refuses it
            }
            priorities[taken] = Load<std::uint32_t>(source + kSlotPriority);
            std::memcpy(bytes.data() + taken * m_MaxMessageSize, source + kSlotHeader, length);
            sizes[taken] = static_cast<std::size_t>(length);
            ++taken;
        }
    };
    Guarded(m_Base, m_MappedSize, [&] {
        if (IsPlainSharedKind(m_MutexShape,
                              Load<std::int32_t>(m_Base + kMutex + m_MutexShape.kindWord)) &&
            Lock(lockDeadline)) {
            locked = true;
        }
        read();
        if (locked) {
            locked = false;
            Unlock();
        }
    });
    if (locked) {
        Guarded(m_Base, m_MappedSize, [&] { Unlock(); });
    }
    std::vector<Salvaged> messages(taken);
    for (std::size_t k = 0; k < taken; ++k) {
        const unsigned char* start = bytes.data() + k * m_MaxMessageSize;
        messages[k].bytes.assign(start, start + sizes[k]);
        messages[k].priority = priorities[k];
    }
    return messages;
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
    // The message goes into a free slot first; only then do the index and the count
    // announce it, so a failing access leaves the queue as it was.
    const bool atFront = header.count == 0 || priority <= priorityOf(0);
    const std::size_t newFirst = (header.first + n - 1) % n;
    const std::uint32_t slot = atFront ? header.slots[newFirst] : header.slots[at(header.count)];
    unsigned char* const target = Slot(slot);
    if (size != 0) {
        std::memcpy(target + kSlotHeader, message, size);
    }
    Store<std::uint32_t>(target + kSlotPriority, priority);
    Store<std::uint64_t>(target, size);
    if (atFront) {
        // Before every waiting message: the free entry in front of the first one.
        Store<std::uint64_t>(m_Base + kFirstField, newFirst);
    } else if (priority <= priorityOf(header.count - 1)) {
        // Before the first waiting message of at least this priority: the entries from there
        // move one place on, into the free entry behind the last one. (Otherwise it is that
        // entry already: after every waiting message.)
        std::size_t place = 1;
        while (place < header.count && priorityOf(place) < priority) {
            ++place;
        }
        for (std::size_t k = header.count; k > place; --k) {
            WriteIndexEntry(at(k), header.slots[at(k - 1)]);
        }
        WriteIndexEntry(at(place), slot);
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
    // The slot keeps nothing of the message (a request may carry credentials). Only the bytes
    // it used are cleared (those past it were cleared when their own message was taken):
    // untouched parts of a file on a full file system may not be writable.
    std::memset(source + kSlotHeader, 0, length);
    Store<std::uint64_t>(source, 0);
    Store<std::uint32_t>(source + kSlotPriority, 0);
    Store<std::uint64_t>(m_Base + kCountField, header.count - 1);
    wakeSender = Load<std::uint64_t>(m_Base + kBlockedSendersField) != 0;
    return Result::Done;
}

} // namespace hv::platform
