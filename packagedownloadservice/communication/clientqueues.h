#pragma once
// The client queues the server sends to, kept open between replies. A queue whose file lost
// its name (the client removed it, perhaps to make it afresh) is opened again by name.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/queue_file.h"
#include "platform/queue_wake_helper.h"

namespace DAZodOravazore {

using hv::platform::CQueueFile;

class CClientQueues
{
public:
    CClientQueues() = default;
    CClientQueues(const CClientQueues&) = delete;
    CClientQueues& operator=(const CClientQueues&) = delete;

    // The open client queue of this name; null with `reason` when it cannot be opened.
    std::shared_ptr<CQueueFile> Get(const std::string& name, std::string& reason);
    // Closes the queue of this name; false when none was open.
    bool Forget(const std::string& name);
    // Closes every queue.
    void Clear();
    // Wakes clients that block in the message-queue library's own wait; set on every queue
    // opened here.
    hv::platform::CQueueWakeHelper& Waker() { return m_Waker; }

private:
    static constexpr std::size_t kMaxOpenQueues = 64;

    // Outlives the queues that use it.
    hv::platform::CQueueWakeHelper m_Waker;
    std::mutex m_Mutex;
    std::map<std::string, std::shared_ptr<CQueueFile>> m_Queues;
};

} // namespace DAZodOravazore
