// Completion of jobs and the progress relays: called on job and plug-in threads.
#include <functional>

#include "packagedownloadservice/executive/executive.h"

namespace DAZodOravazore {

namespace {

const char* TypeText(JobType type)
{
    switch (type) {
    case JobType::Query:
        return "Query";
    case JobType::DownloadQuery:
        return "DownloadQuery";
    case JobType::Download:
        return "Download";
    case JobType::Upload:
        return "Upload";
    }
    return "Unknown";
}

const char* ResultText(JobResult result)
{
    switch (result) {
    case JobResult::Success:
        return "Success";
    case JobResult::Failure:
        return "Failure";
    case JobResult::Persisted:
        return "Persisted";
    }
    return "Unknown";
}

// Records, however the handling ends, that the job's JobFinished call has returned.
class CompletionReturned
{
public:
    CompletionReturned(std::function<void()> mark) : m_Mark(std::move(mark)) {}
    ~CompletionReturned() { m_Mark(); }
    CompletionReturned(const CompletionReturned&) = delete;
    CompletionReturned& operator=(const CompletionReturned&) = delete;

private:
    std::function<void()> m_Mark;
};

// Takes the lock within `wait` on the steady clock. ThreadSanitizer does not see locks taken
// by pthread_mutex_clocklock, which the steady-clock wait uses; under it the deadline is put on
// the system clock.
bool TryLockFor(std::unique_lock<std::recursive_timed_mutex>& lock, std::chrono::milliseconds wait)
{
#if defined(__SANITIZE_THREAD__)
    return lock.try_lock_until(std::chrono::system_clock::now() + wait);
#else
    return lock.try_lock_until(std::chrono::steady_clock::now() + wait);
#endif
}

} // namespace

void CExecutive::JobFinished(IJob* job)
{
    const CompletionReturned returned([this, job] { MarkCompletionReturned(job); });
    const JobType type = job->GetJobType();
    const JobResult result = job->GetResult();
    Log(std::string("JobFinished (") + TypeText(type) + "/" + ResultText(result) + ")",
        LogLevel::Trace);
    switch (type) {
    case JobType::Query:
    case JobType::DownloadQuery:
        OnQueryJobFinished(job);
        return;
    case JobType::Download:
        if (result != JobResult::Persisted) {
            OnDownloadJobFinished(job);
        }
        return;
    case JobType::Upload:
        if (result != JobResult::Persisted) {
            OnUploadJobFinished(job);
        }
        return;
    }
    Log("Unknown job type", LogLevel::Error);
}

// A successful completion waits a limited time for the operation lock and is dropped
// without it.
bool CExecutive::LockForCompletion(OperationLock& lock)
{
    lock = OperationLock(m_OperationLock, std::defer_lock);
    return TryLockFor(lock, m_CompletionWait);
}

void CExecutive::OnQueryJobFinished(IJob* job)
{
    if (job->GetResult() != JobResult::Success) {
        Log("Query job failed!", LogLevel::Error);
        return;
    }
    OperationLock lock;
    if (!LockForCompletion(lock)) {
        return;
    }
}

void CExecutive::OnDownloadJobFinished(IJob* job)
{
    if (job->GetResult() != JobResult::Success) {
        Log("Download job failed!", LogLevel::Error);
        return;
    }
    OperationLock lock;
    if (!LockForCompletion(lock)) {
        return;
    }
}

void CExecutive::OnUploadJobFinished(IJob* job)
{
    if (job->GetResult() != JobResult::Success) {
        Log("Upload job failed!", LogLevel::Error);
        return;
    }
    OperationLock lock;
    if (!LockForCompletion(lock)) {
        return;
    }
}

void CExecutive::DownloadProgress(const TransferNotification& n)
{
    OperationLock lock(m_OperationLock, std::defer_lock);
    if (TryLockFor(lock, m_ProgressWait)) {
        m_ServerCommunication->ProvideDownloadProgress(n.m_UID, n.m_State, n.m_Progress,
                                                       n.m_ProgressValue, n.m_Name, n.m_Size);
    }
}

void CExecutive::UploadProgress(const TransferNotification& n)
{
    OperationLock lock(m_OperationLock, std::defer_lock);
    if (TryLockFor(lock, m_ProgressWait)) {
        m_ServerCommunication->ProvideUploadProgress(n.m_UID, n.m_State, n.m_Progress,
                                                     n.m_ProgressValue, n.m_Name, n.m_Size);
    }
}

} // namespace DAZodOravazore
