// Delta downloads that wait for their base while another request brings it: they start once
// the base is installed and end with the base's result when it is not.
#include "packagedownloadservice/executive/executive.h"
#include "packagedownloadservice/protocol/messagecodes.h"

namespace DAZodOravazore {

namespace {

constexpr std::int32_t OUTCOME_FAILURE = 2;

} // namespace

void CExecutive::AddWaitingDelta(const boost::uuids::uuid& base, WaitingDelta delta)
{
    std::lock_guard<std::mutex> lock(m_WaitingDeltasMutex);
    m_WaitingDeltas.emplace(base, std::move(delta));
}

std::vector<CExecutive::WaitingDelta> CExecutive::TakeWaitingDeltas(const boost::uuids::uuid& base)
{
    std::lock_guard<std::mutex> lock(m_WaitingDeltasMutex);
    std::vector<WaitingDelta> taken;
    const auto range = m_WaitingDeltas.equal_range(base);
    for (auto it = range.first; it != range.second; ++it) {
        taken.push_back(std::move(it->second));
    }
    m_WaitingDeltas.erase(range.first, range.second);
    return taken;
}

void CExecutive::StartWaitingDeltas(const boost::uuids::uuid& base)
{
    for (WaitingDelta& delta : TakeWaitingDeltas(base)) {
        delta.info.baseAlreadyPresent = IsPackagePresent(base);
        if (!delta.info.baseAlreadyPresent) {
            Log("Base of a waiting delta did not register with map directory!", LogLevel::Error);
            m_ServerCommunication->FinishDownload(
                delta.uid, static_cast<std::int32_t>(DownloadResultCode::OtherFailure),
                OUTCOME_FAILURE);
            continue;
        }
        DownloadDeltaPackage(delta.uid, delta.server, delta.info);
    }
}

void CExecutive::FailWaitingDeltas(const boost::uuids::uuid& base, std::int32_t resultCode)
{
    for (const WaitingDelta& delta : TakeWaitingDeltas(base)) {
        m_ServerCommunication->FinishDownload(delta.uid, resultCode, OUTCOME_FAILURE);
    }
}

bool CExecutive::CancelWaitingDelta(const boost::uuids::uuid& delta)
{
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_WaitingDeltasMutex);
        for (auto it = m_WaitingDeltas.begin(); it != m_WaitingDeltas.end();) {
            if (it->second.uid == delta) {
                it = m_WaitingDeltas.erase(it);
                found = true;
            } else {
                ++it;
            }
        }
    }
    if (found) {
        m_ServerCommunication->FinishDownload(
            delta, static_cast<std::int32_t>(DownloadResultCode::Cancelled), OUTCOME_FAILURE);
    }
    return found;
}

} // namespace DAZodOravazore
