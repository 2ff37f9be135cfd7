// Every transfer a client asked for ends with a result under the UUID the client used, and
// every query gets an answer, whatever else runs for the same package.
#include <algorithm>

#include "packagedownloadservice/executive/executive.h"
#include "packagedownloadservice/executive/finishoutcomes.h"
#include "packagedownloadservice/jobs/queryjob.h"
#include "packagedownloadservice/protocol/messagecodes.h"

namespace DAZodOravazore {

bool CExecutive::HasUnfinishedQuery(const boost::uuids::uuid& uid) const
{
    return std::any_of(m_Jobs.begin(), m_Jobs.end(), [&uid](const std::unique_ptr<IJob>& job) {
        return job->GetJobType() == JobType::Query && job->GetState() != JobState::Finished &&
               job->GetUID() == uid;
    });
}

bool CExecutive::HasUnfinishedDownload(const boost::uuids::uuid& uid) const
{
    return std::any_of(m_Jobs.begin(), m_Jobs.end(), [&uid](const std::unique_ptr<IJob>& job) {
        const JobType type = job->GetJobType();
        const CQueryJob* query = AsQueryJob(job.get());
        return (type == JobType::Download || type == JobType::DownloadQuery) &&
               job->GetState() != JobState::Finished && job->GetUID() == uid &&
               !(query && query->IsCancelled());
    });
}

bool CExecutive::AnswerFromRunningDownload(const boost::uuids::uuid& uid)
{
    for (const auto& job : m_Jobs) {
        // A base download that its delta follows carries the delta's information instead.
        if (job->GetJobType() == JobType::Download && job->GetState() != JobState::Finished &&
            job->GetUID() == uid && SecondUID(*job).is_nil()) {
            Log("Ongoing download; answering from it", LogLevel::Trace);
            PackageInfo info = JobPackageInfo(*job);
            info.held = PackageInfo::HeldTransfer::Downloading;
            m_ServerCommunication->ProvidePackageInfo(uid, info);
            return true;
        }
    }
    return false;
}

void CExecutive::CancelDownloadQuery(const boost::uuids::uuid& uid)
{
    OperationLock lock(m_OperationLock);
    for (const auto& job : m_Jobs) {
        CQueryJob* query = AsQueryJob(job.get());
        // A query cancelled before, which a new request replaced, no longer serves the UUID.
        if (query && job->GetJobType() == JobType::DownloadQuery && !query->IsCancelled() &&
            IsJobInProgress(*job) && RequestedDownload(*job) == uid) {
            // Nothing is to be waited for: the servers' answers are not used.
            query->Cancel();
        }
    }
}

void CExecutive::ReplaceCancelledDownloadQueries(const boost::uuids::uuid& uid)
{
    for (const auto& job : m_Jobs) {
        CQueryJob* query = AsQueryJob(job.get());
        if (query && query->IsCancelled() && IsJobInProgress(*job) &&
            RequestedDownload(*job) == uid) {
            query->Replace();
        }
    }
}

bool CExecutive::EndCancelledDownloadQuery(IJob& job)
{
    const CQueryJob* query = AsQueryJob(&job);
    if (!query || !query->IsCancelled()) {
        return false;
    }
    const boost::uuids::uuid requested = RequestedDownload(job);
    const auto cancelled = static_cast<std::int32_t>(DownloadResultCode::Cancelled);
    if (query->IsReplaced()) {
        Log("Cancelled download query replaced by a new request", LogLevel::Trace);
    } else {
        Log("Download cancelled while it was queried", LogLevel::Trace);
        m_ServerCommunication->FinishDownload(requested, cancelled, OUTCOME_FAILURE);
    }
    // A replaced query of the package itself leaves its waiting deltas to the jobs that now
    // bring that package; the deltas waiting for a delta's base end with the query.
    if (!query->IsReplaced() || job.GetUID() != requested) {
        FailWaitingDeltas(job.GetUID(), cancelled);
    }
    return true;
}

} // namespace DAZodOravazore
