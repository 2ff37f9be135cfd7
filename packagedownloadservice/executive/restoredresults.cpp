#include "packagedownloadservice/executive/restoredresults.h"

#include <utility>
#include <vector>

namespace DAZodOravazore {

CRestoredResults::CRestoredResults(std::unique_ptr<IServerCommunication> server)
    : CRestoredResults(std::move(server), Bounds())
{
}

CRestoredResults::CRestoredResults(std::unique_ptr<IServerCommunication> server, Bounds bounds)
    : m_Server(std::move(server)), m_Bounds(bounds)
{
}

void CRestoredResults::NoteRestored(const boost::uuids::uuid& uid)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Restored.insert(uid);
}

void CRestoredResults::SubscribedToAll()
{
    std::deque<Result> kept;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Subscribed = true;
        Expire();
        kept.swap(m_Kept);
    }
    for (const Result& result : kept) {
        if (result.upload) {
            m_Server->FinishUpload(result.uid, result.resultCode, result.outcome);
        } else {
            m_Server->FinishDownload(result.uid, result.resultCode, result.outcome);
        }
    }
}

void CRestoredResults::FinishDownload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                                      std::int32_t outcome)
{
    Keep({uid, false, resultCode, outcome, std::chrono::steady_clock::now()});
    m_Server->FinishDownload(uid, resultCode, outcome);
}

void CRestoredResults::FinishUpload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                                    std::int32_t outcome)
{
    Keep({uid, true, resultCode, outcome, std::chrono::steady_clock::now()});
    m_Server->FinishUpload(uid, resultCode, outcome);
}

// Only a restored transfer's own end (not that of a base its delta follows, outcome 0), and
// only while no client has subscribed to every transfer: after that, the end reaches them.
void CRestoredResults::Keep(const Result& result)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Subscribed || result.outcome == 0 || m_Restored.count(result.uid) == 0) {
        return;
    }
    m_Kept.push_back(result);
    Expire();
}

void CRestoredResults::Expire()
{
    const auto now = std::chrono::steady_clock::now();
    while (!m_Kept.empty() &&
           (m_Kept.size() > m_Bounds.entries || now - m_Kept.front().at > m_Bounds.age)) {
        m_Kept.pop_front();
    }
}

} // namespace DAZodOravazore
