/*
 * Caches open client queues by name under one mutex. Get returns a cached queue unless its file
 * was unlinked; otherwise it checks the name, opens the file in the shared directory, attaches the
 * common waker and caches the queue while under the limit. The mutex is released while opening, so
 * two callers may open the same name, and the later one's entry replaces the earlier. Forget and
 * Clear drop only the cache's references.
 */
#include "packagedownloadservice/communication/clientqueues.h"

#include "packagedownloadservice/protocol/queues.h"
#include "platform/ipc_folder.h"

namespace DAZodOravazore {

std::shared_ptr<CQueueFile> CClientQueues::Get(const std::string& name, std::string& reason)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto found = m_Queues.find(name);
        if (found != m_Queues.end()) {
            if (!found->second->IsUnlinked()) {
                return found->second;
            }
            m_Queues.erase(found);
        }
    }
    // The name is checked before any path is built from it.
    if (!hv::platform::IsClientQueueName(name)) {
        reason = "not a client queue name";
        return nullptr;
    }
    std::shared_ptr<CQueueFile> queue =
        CQueueFile::Open(hv::platform::SharedDirectory() + "/" + name, kClientQueueMessages,
                         kClientQueueMessageSize, reason);
    if (!queue) {
        return nullptr;
    }
    queue->SetLibraryWaker(&m_Waker);
    std::lock_guard<std::mutex> lock(m_Mutex);
    // At the limit, queues held only by the cache (use_count 1) are closed; if every entry is
    // still in use elsewhere, the new queue is returned uncached.
    if (m_Queues.size() >= kMaxOpenQueues) {
        for (auto entry = m_Queues.begin(); entry != m_Queues.end();) {
            entry = entry->second.use_count() == 1 ? m_Queues.erase(entry) : ++entry;
        }
    }
    if (m_Queues.size() < kMaxOpenQueues) {
        m_Queues[name] = queue;
    }
    return queue;
}

bool CClientQueues::Forget(const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Queues.erase(name) > 0;
}

void CClientQueues::Clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Queues.clear();
}

} // namespace DAZodOravazore
