/*
 * Holds the process's IPC folder and guards access to the Boost.Interprocess message queues kept
 * as files in it. SetIPCFolder, GetIPCFolder and SharedDirectory share g_IPCFolder under one
 * mutex, and the get_shared_dir hook calls SharedDirectory each time Boost builds a queue path.
 * OpenQueue validates the name, checks the queue file on disk with CheckQueueFile and only then
 * lets Boost open it, so a half-written file ends in an exception instead of a stall. CreateQueue
 * and RemoveQueue validate the name before Boost sees it.
 */
#include "platform/ipc_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/interprocess/detail/shared_dir_helpers.hpp>
#include <boost/interprocess/permissions.hpp>

#include "platform/queue_file_layout.h"

// Built before every default-priority static initialiser, so that the application's own one
// can set the folder before the entry point.
std::wstring g_IPCFolder __attribute__((init_priority(101)));

namespace hv::platform {
namespace {

namespace bi = boost::interprocess;

// A function-local static, so the mutex is constructed on first use even when another static
// initialiser sets the folder early.
std::mutex& FolderMutex()
{
    static std::mutex mutex;
    return mutex;
}

[[noreturn]] void ThrowQueueError(bi::error_code_t code, const char* text)
{
    throw bi::interprocess_exception(bi::error_info(code), text);
}

void CheckQueueFile(const std::string& path, std::uint64_t expectedSize)
{
    // O_NOFOLLOW makes a symlink fail with ELOOP, and O_NONBLOCK keeps the open from stalling on a
    // FIFO put in the queue file's place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            ThrowQueueError(bi::corrupted_error, "Message queue file is not a regular file");
        }
        throw bi::interprocess_exception(bi::error_info(error));
    }
    struct stat info
    {
    };
    std::uint32_t state = 0;
    const bool statOk = ::fstat(fd, &info) == 0;
    const bool regular = statOk && S_ISREG(info.st_mode);
    // Each check runs only when the one before it passed, so the first false flag names the
    // failure reported below; the state word is read at the layout's offset only from a file of
    // the exact size.
    const bool sized = regular && static_cast<std::uint64_t>(info.st_size) == expectedSize;
    const bool initialised = sized &&
                             ::pread(fd, &state, sizeof(state), queue_file_layout::kStateField) ==
                                 static_cast<ssize_t>(sizeof(state)) &&
                             state == queue_file_layout::kInitialised;
    // errno is taken before close, which could overwrite it; it is used only when fstat failed.
    const int error = errno;
    ::close(fd);
    if (!statOk) {
        throw bi::interprocess_exception(bi::error_info(error));
    }
    if (!regular) {
        ThrowQueueError(bi::corrupted_error, "Message queue file is not a regular file");
    }
    if (!sized) {
        ThrowQueueError(bi::size_error, "Message queue file has an unexpected size");
    }
    if (!initialised) {
        ThrowQueueError(bi::corrupted_error, "Message queue file is not initialised");
    }
}

} // namespace

void SetIPCFolder(const std::wstring& folder)
{
    std::lock_guard<std::mutex> lock(FolderMutex());
    g_IPCFolder = folder;
}

std::wstring GetIPCFolder()
{
    std::lock_guard<std::mutex> lock(FolderMutex());
    return g_IPCFolder;
}

std::string SharedDirectory()
{
    // The narrow form of an absolute folder is kept, as senders ask for it with every message.
    static std::wstring cachedFolder;
    static std::string cachedDirectory;
    std::wstring wide;
    {
        std::lock_guard<std::mutex> lock(FolderMutex());
        // Only absolute folders are cached: a relative one is resolved against the working
        // directory on every call, since that directory may change.
        if (!cachedDirectory.empty() && cachedFolder == g_IPCFolder) {
            return cachedDirectory;
        }
        wide = g_IPCFolder;
    }
    try {
        const boost::filesystem::path folder(wide);
        if (folder.is_absolute()) {
            std::string directory = folder.string();
            std::lock_guard<std::mutex> lock(FolderMutex());
            cachedFolder = wide;
            cachedDirectory = directory;
            return directory;
        }
        return boost::filesystem::absolute(folder, boost::filesystem::current_path()).string();
    } catch (const std::exception&) {
        // No working directory or a folder name that does not convert.
        std::string folder;
        bi::ipcdetail::get_shared_dir_root(folder);
        return folder;
    }
}

bool IsQueueName(const std::string& name)
{
    // Allowing only letters, digits and '_' keeps out '/' and '.', so names such as ".." or "a/b"
    // are refused.
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (const char c : name) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool IsClientQueueName(const std::string& name)
{
    // Eleven characters: the three of the prefix and eight digits, e.g. "HV_00001234".
    if (name.size() != 11 || name.compare(0, 3, "HV_") != 0) {
        return false;
    }
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    return true;
}

std::uint64_t QueueFileSize(std::size_t maxMessages, std::size_t maxMessageSize)
{
    return bi::ipcdetail::mq_hdr_t<MessageQueue::void_pointer>::get_mem_size(maxMessageSize,
                                                                             maxMessages);
}

std::unique_ptr<MessageQueue> OpenQueue(const std::string& name, std::size_t maxMessages,
                                        std::size_t maxMessageSize)
{
    if (!IsQueueName(name)) {
        ThrowQueueError(bi::invalid_argument, "Invalid message queue name");
    }
    // The file check and Boost's open are separate steps, so the limits read back from the opened
    // queue are compared as well.
    CheckQueueFile(SharedDirectory() + "/" + name, QueueFileSize(maxMessages, maxMessageSize));
    auto queue = std::make_unique<MessageQueue>(bi::open_only, name.c_str());
    if (queue->get_max_msg() != maxMessages || queue->get_max_msg_size() != maxMessageSize) {
        ThrowQueueError(bi::corrupted_error, "Message queue has unexpected limits");
    }
    return queue;
}

std::unique_ptr<MessageQueue> CreateQueue(const std::string& name, std::size_t maxMessages,
                                          std::size_t maxMessageSize)
{
    if (!IsQueueName(name)) {
        ThrowQueueError(bi::invalid_argument, "Invalid message queue name");
    }
    return std::make_unique<MessageQueue>(bi::create_only, name.c_str(), maxMessages,
                                          maxMessageSize, bi::permissions(kQueueFileMode));
}

bool RemoveQueue(const std::string& name)
{
    // The name check comes first, so no invalid name reaches the library.
    return IsQueueName(name) && MessageQueue::remove(name.c_str());
}

boost::posix_time::ptime SendDeadline(int seconds)
{
    return boost::posix_time::second_clock::universal_time() + boost::posix_time::seconds(seconds);
}

} // namespace hv::platform

// The shared-directory hook of Boost.Interprocess: the one definition in the program.
namespace boost::interprocess::ipcdetail {
void get_shared_dir(std::string& shared_dir)
{
    shared_dir = hv::platform::SharedDirectory();
}
} // namespace boost::interprocess::ipcdetail
