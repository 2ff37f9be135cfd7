#include "packagedownloadservice/communication/clientqueues.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "packagedownloadservice/protocol/queues.h"

namespace DAZodOravazore {

namespace bi = boost::interprocess;

CClientQueues::FileHandle::~FileHandle()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
    }
}

std::shared_ptr<hv::platform::MessageQueue> CClientQueues::Get(const std::string& name)
{
    if (!hv::platform::IsQueueName(name)) {
        // Let the opening report the invalid name.
        return hv::platform::OpenQueue(name, kClientQueueMessages, kClientQueueMessageSize);
    }
    const std::string path = hv::platform::SharedDirectory() + "/" + name;
    struct stat now
    {
    };
    const bool found = ::lstat(path.c_str(), &now) == 0;
    const int lookupError = errno;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto entry = m_Entries.find(name);
        if (entry != m_Entries.end()) {
            if (found && entry->second.device == now.st_dev && entry->second.inode == now.st_ino) {
                return entry->second.queue;
            }
            m_Entries.erase(entry);
        }
    }
    if (!found) {
        throw bi::interprocess_exception(bi::error_info(lookupError));
    }
    // Hold the file, open the queue, then check that the name still leads to the file held.
    auto file = std::make_shared<FileHandle>(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::shared_ptr<hv::platform::MessageQueue> queue =
        hv::platform::OpenQueue(name, kClientQueueMessages, kClientQueueMessageSize);
    struct stat held
    {
    };
    struct stat after
    {
    };
    if (file->Get() < 0 || ::fstat(file->Get(), &held) != 0 || ::lstat(path.c_str(), &after) != 0 ||
        held.st_dev != after.st_dev || held.st_ino != after.st_ino) {
        return queue; // changing under our hands: use it once, keep nothing
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Entries.size() >= kMaxOpenQueues) {
        for (auto entry = m_Entries.begin(); entry != m_Entries.end();) {
            entry = entry->second.queue.use_count() == 1 ? m_Entries.erase(entry) : ++entry;
        }
    }
    if (m_Entries.size() < kMaxOpenQueues) {
        m_Entries[name] = Entry{queue, std::move(file), held.st_dev, held.st_ino};
    }
    return queue;
}

void CClientQueues::Clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Entries.clear();
}

} // namespace DAZodOravazore
