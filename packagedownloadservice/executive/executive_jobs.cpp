// The executive's job list: clean-up of finished jobs, saving running transfers when the
// service stops and restoring them when it starts.
#include <algorithm>

#include <boost/archive/archive_exception.hpp>
#include <boost/filesystem/operations.hpp>

#include "common/system/constants.h"
#include "packagedownloadservice/executive/executive.h"
#include "packagedownloadservice/executive/savedjobsfile.h"

namespace DAZodOravazore {

namespace {

bool IsTransfer(const IJob& job)
{
    const JobType type = job.GetJobType();
    return type == JobType::Download || type == JobType::Upload;
}

} // namespace

void CExecutive::MarkCompletionReturned(const IJob* job)
{
    std::lock_guard<std::mutex> guard(m_CompletionMutex);
    m_CompletedJobs.insert(job);
}

bool CExecutive::HasCompletionReturned(const IJob* job) const
{
    std::lock_guard<std::mutex> guard(m_CompletionMutex);
    return m_CompletedJobs.count(job) != 0;
}

bool CExecutive::IsJobInProgress(const IJob& job) const
{
    return job.GetState() != JobState::Finished || !HasCompletionReturned(&job);
}

// Joins only jobs whose JobFinished call has returned: a job still inside it may wait for
// the operation lock that is held here.
void CExecutive::DeleteFinishedJobs()
{
    Log("Deleting finished jobs (total: " + std::to_string(m_Jobs.size()) + ")", LogLevel::Trace);
    if (!m_Stopping) {
        std::vector<IJob*> finished;
        for (const auto& job : m_Jobs) {
            if (!IsJobInProgress(*job)) {
                finished.push_back(job.get());
            }
        }
        for (IJob* job : finished) {
            const auto found = std::find_if(
                m_Jobs.begin(), m_Jobs.end(),
                [job](const std::unique_ptr<IJob>& entry) { return entry.get() == job; });
            job->Stop();
            std::unique_ptr<IJob> removed = std::move(*found);
            m_Jobs.erase(found);
            {
                std::lock_guard<std::mutex> guard(m_CompletionMutex);
                m_CompletedJobs.erase(job);
            }
        }
    }
    Log("Done deleting finished jobs (remaining: " + std::to_string(m_Jobs.size()) + ")",
        LogLevel::Trace);
}

IJob* CExecutive::AppendJob(std::unique_ptr<IJob> job)
{
    if (!job || m_Stopping) {
        return nullptr;
    }
    m_Jobs.push_back(std::move(job));
    return m_Jobs.back().get();
}

boost::filesystem::path CExecutive::SavedJobsFile() const
{
    // The folder text is used as it is: without a trailing separator the file lies beside it.
    return boost::filesystem::path(m_PersistedJobsFolder + SAVED_JOBS_FILE);
}

std::vector<IJob*> CExecutive::RequestJobSaves()
{
    Log("Persisting jobs", LogLevel::Trace);
    std::vector<IJob*> saving;
    for (const auto& job : m_Jobs) {
        if (IsTransfer(*job) && job->GetState() == JobState::Running && job->RequestSave()) {
            saving.push_back(job.get());
        }
    }
    return saving;
}

// Jobs that completed or failed instead of stopping were reported already and are not saved.
void CExecutive::WriteSavedJobs(const std::vector<IJob*>& jobs)
{
    boost::property_tree::wptree root;
    int index = 0;
    for (IJob* job : jobs) {
        if (job->GetResult() != JobResult::Persisted) {
            continue;
        }
        auto& entry = root.add_child(L"Job_" + std::to_wstring(index), {});
        job->SaveEntry(entry);
        ++index;
    }
    if (index == 0) {
        return;
    }
    try {
        WriteSavedJobsFile(SavedJobsFile(), root);
    } catch (const boost::archive::archive_exception& e) {
        Log(std::string("Exception trying to write job archive file ('") + e.what() + "', " +
                std::to_string(static_cast<int>(e.code)) + ")",
            LogLevel::Error);
    }
}

void CExecutive::RestoreJobs()
{
    Log("Restoring jobs", LogLevel::Trace);
    const auto file = SavedJobsFile();
    boost::system::error_code error;
    if (!boost::filesystem::exists(boost::filesystem::symlink_status(file, error))) {
        return;
    }
    std::string why;
    if (!IsTrustedSavedJobsFile(file, why)) {
        Log("Refusing to restore jobs from '" + file.string() + "': " + why, LogLevel::Error);
        return;
    }
    boost::property_tree::wptree root;
    try {
        root = ReadSavedJobsFile(file);
    } catch (const boost::archive::archive_exception& e) {
        Log(std::string("Exception trying to read job archive file ('") + e.what() + "', " +
                std::to_string(static_cast<int>(e.code)) + ")",
            LogLevel::Error);
    }
    for (const auto& child : root) {
        try {
            IJob* job = AppendJob(m_JobFactory->RestoreJob(child.second));
            try {
                if (job) {
                    job->Start();
                }
            } catch (const std::exception&) {
                // A job that never ran would stay in the list for good.
                m_Jobs.pop_back();
                throw;
            }
        } catch (const std::exception& e) {
            Log(std::string("Exception trying to restore job: ") + e.what(), LogLevel::Error);
        }
    }
    boost::filesystem::remove(file, error);
}

void CExecutive::GetStatus(int& jobCount, bool& messageServerStarted)
{
    OperationLock lock(m_OperationLock);
    DeleteFinishedJobs();
    messageServerStarted = m_ServerCommunication->IsStarted();
    jobCount = static_cast<int>(m_Jobs.size());
}

} // namespace DAZodOravazore
