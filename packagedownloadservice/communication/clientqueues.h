#pragma once
// The client queues the server sends to, kept open between replies. Before every use the
// queue's name is looked up again: a queue that was removed fails as if it were opened anew,
// and one that was created again under the same name is opened again. The file of each open
// queue stays open as well, so its inode cannot be taken by a new file while we compare.
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ipc_folder.h"

namespace DAZodOravazore {

class CClientQueues
{
public:
    CClientQueues() = default;
    CClientQueues(const CClientQueues&) = delete;
    CClientQueues& operator=(const CClientQueues&) = delete;

    // The open client queue of this name; throws boost::interprocess::interprocess_exception
    // as hv::platform::OpenQueue does.
    std::shared_ptr<hv::platform::MessageQueue> Get(const std::string& name);
    // Closes every queue no sender is using.
    void Clear();

private:
    class FileHandle
    {
    public:
        explicit FileHandle(int fd) : m_Fd(fd) {}
        ~FileHandle();
        FileHandle(const FileHandle&) = delete;
        FileHandle& operator=(const FileHandle&) = delete;
        int Get() const { return m_Fd; }

    private:
        int m_Fd;
    };

    struct Entry
    {
        std::shared_ptr<hv::platform::MessageQueue> queue;
        std::shared_ptr<FileHandle> file;
        dev_t device = 0;
        ino_t inode = 0;
    };

    static constexpr std::size_t kMaxOpenQueues = 64;

    std::mutex m_Mutex;
    std::map<std::string, Entry> m_Entries;
};

} // namespace DAZodOravazore
