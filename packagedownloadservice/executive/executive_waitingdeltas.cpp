// Delta downloads that wait for their base while another request brings it: they start once
// the base is installed and end with the base's result when it is not.
#include <algorithm>
#include <iterator>

#include "packagedownloadservice/executive/executive.h"
#include "packagedownloadservice/executive/finishoutcomes.h"
#include "packagedownloadservice/jobs/queryjob.h"
#include "packagedownloadservice/protocol/messagecodes.h"

namespace DAZodOravazore {

// m_BaseEnds is checked and the delta is queued under the same lock that TakeWaitingDeltas uses to
// record a base's end. So a delta is never queued after its base's deltas were taken. Returns
// false when the delta now waits; returns true when the base had already ended and the delta was
// started or failed here, outside the lock.
bool CExecutive::JoinWaitingDeltas(const boost::uuids::uuid& base, WaitingDelta delta)
{
    BaseEnd ended;
    {
        std::lock_guard<std::mutex> lock(m_WaitingDeltasMutex);
        const auto found = m_BaseEnds.find(base);
        if (found == m_BaseEnds.end()) {
            m_WaitingDeltas.emplace(base, delta);
            return false;
        }
        ended = found->second;
    }
    if (ended.installed) {
        Log("Base of the delta was installed meanwhile", LogLevel::Trace);
        StartWaitingDelta(base, std::move(delta));
    } else {
        Log("Base of the delta failed meanwhile", LogLevel::Trace);
        m_ServerCommunication->FinishDownload(delta.uid, ended.resultCode, OUTCOME_FAILURE);
    }
    return true;
}

std::vector<CExecutive::WaitingDelta> CExecutive::TakeWaitingDeltas(const boost::uuids::uuid& base,
                                                                    BaseEnd end)
{
    std::lock_guard<std::mutex> lock(m_WaitingDeltasMutex);
    // The end is recorded before the waiting deltas are taken, so a later JoinWaitingDeltas for
    // this base acts on it at once. The entry stays until ForgetBaseEnd or
    // ForgetBaseEndsWithoutJobs removes it.
    m_BaseEnds[base] = end;
    std::vector<WaitingDelta> taken;
    // m_WaitingDeltas can hold several deltas under one base key. Each one is moved out, and then
    // the whole range is erased in one step.
    const auto range = m_WaitingDeltas.equal_range(base);
    for (auto it = range.first; it != range.second; ++it) {
        taken.push_back(std::move(it->second));
    }
    m_WaitingDeltas.erase(range.first, range.second);
    return taken;
}

void CExecutive::ForgetBaseEnd(const boost::uuids::uuid& base)
{
    std::lock_guard<std::mutex> lock(m_WaitingDeltasMutex);
    m_BaseEnds.erase(base);
}

// Drops every recorded base end whose base UUID no job in m_Jobs still carries.
void CExecutive::ForgetBaseEndsWithoutJobs()
{
    std::lock_guard<std::mutex> lock(m_WaitingDeltasMutex);
    for (auto it = m_BaseEnds.begin(); it != m_BaseEnds.end();) {
        const boost::uuids::uuid& base = it->first;
        const bool jobLeft =
            std::any_of(m_Jobs.begin(), m_Jobs.end(), [&base](const std::unique_ptr<IJob>& job) {
                return job->GetUID() == base;
            });
        // erase returns the following iterator, so the loop advances correctly in both branches.
        it = jobLeft ? std::next(it) : m_BaseEnds.erase(it);
    }
}

void CExecutive::StartWaitingDeltas(const boost::uuids::uuid& base)
{
    // {true, 0} records the base as installed, with result code 0.
    for (WaitingDelta& delta : TakeWaitingDeltas(base, {true, 0})) {
        StartWaitingDelta(base, std::move(delta));
    }
}

void CExecutive::StartWaitingDelta(const boost::uuids::uuid& base, WaitingDelta delta)
{
    // Presence is checked again here. If the base cannot be found in the map directory, the delta
    // ends as OtherFailure instead of starting without its base.
    delta.info.baseAlreadyPresent = IsPackagePresent(base);
    if (!delta.info.baseAlreadyPresent) {
        Log("Base of a waiting delta did not register with map directory!", LogLevel::Error);
        m_ServerCommunication->FinishDownload(
            delta.uid, static_cast<std::int32_t>(DownloadResultCode::OtherFailure),
            OUTCOME_FAILURE);
        return;
    }
    DownloadDeltaPackage(delta.uid, delta.server, delta.info);
}

void CExecutive::FailWaitingDeltas(const boost::uuids::uuid& base, std::int32_t resultCode)
{
    // Each waiting delta ends with the base's own result code, for example Cancelled when the
    // base's query was cancelled.
    for (const WaitingDelta& delta : TakeWaitingDeltas(base, {false, resultCode})) {
        m_ServerCommunication->FinishDownload(delta.uid, resultCode, OUTCOME_FAILURE);
    }
}

// Every entry carrying this delta UUID is erased, whichever base it waits under. The Cancelled
// result is sent once, and only when at least one entry was found; false tells the caller nothing
// here held the delta.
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

// Scans unfinished jobs other than the delta's own. It looks for a Download whose SecondUID is the
// delta, or a live, unreplaced DownloadQuery that requested the delta and already holds package
// information. On a match, that information is copied into `info`.
bool CExecutive::FindDeltaBringingItsBase(const boost::uuids::uuid& delta, PackageInfo& info)
{
    for (const auto& job : m_Jobs) {
        if (job->GetState() == JobState::Finished || job->GetUID() == delta) {
            continue;
        }
        const CQueryJob* query = AsQueryJob(job.get());
        const bool baseDownload =
            job->GetJobType() == JobType::Download && SecondUID(*job) == delta;
        const bool baseQuery = query && job->GetJobType() == JobType::DownloadQuery &&
                               query->HasPackageInfo() && !query->IsCancelled() &&
                               !query->IsReplaced() && RequestedDownload(*job) == delta;
        if (baseDownload || baseQuery) {
            // A base brought for its delta carries the delta's information.
            info = query ? query->GetPackageInfo() : JobPackageInfo(*job);
            // When the information names no base, the job bringing it is taken as the base.
            if (info.uidBase.is_nil()) {
                info.uidBase = job->GetUID();
            }
            return true;
        }
    }
    return false;
}

// First looks in the waiting list, where the entry's key serves as the fallback base UUID. If
// nothing is there, it asks running jobs, after the lock is released. The answer marks the package
// as a delta waiting for its base; false means neither source knows the delta.
bool CExecutive::AnswerForWaitingDelta(const boost::uuids::uuid& delta)
{
    PackageInfo info;
    bool waiting = false;
    {
        std::lock_guard<std::mutex> lock(m_WaitingDeltasMutex);
        const auto found =
            std::find_if(m_WaitingDeltas.begin(), m_WaitingDeltas.end(),
                         [&delta](const auto& entry) { return entry.second.uid == delta; });
        if (found != m_WaitingDeltas.end()) {
            info = found->second.info;
            if (info.uidBase.is_nil()) {
                info.uidBase = found->first;
            }
            waiting = true;
        }
    }
    if (!waiting && !FindDeltaBringingItsBase(delta, info)) {
        return false;
    }
    Log("Delta waiting for its base; answering so", LogLevel::Trace);
    info.isDelta = true;
    info.uidDelta = delta;
    info.held = PackageInfo::HeldTransfer::WaitingForBase;
    m_ServerCommunication->ProvidePackageInfo(delta, info);
    return true;
}

} // namespace DAZodOravazore
