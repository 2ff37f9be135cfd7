// The executive's job list: clean-up of finished jobs, saving running transfers when the
// service stops and restoring them when it starts.
#include <malloc.h>

#include <algorithm>
#include <chrono>

#include <boost/archive/archive_exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/system/constants.h"
#include "packagedownloadservice/executive/executive.h"
#include "packagedownloadservice/executive/savedjobsfile.h"
#include "packagedownloadservice/executive/startupcleanup.h"
#include "packagedownloadservice/executive/timedlock.h"
#include "packagedownloadservice/jobs/transferjob.h"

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
    ForgetBaseEndsWithoutJobs();
    Log("Done deleting finished jobs (remaining: " + std::to_string(m_Jobs.size()) + ")",
        LogLevel::Trace);
}

bool CExecutive::ReapFinishedJobs()
{
    OperationLock lock(m_OperationLock, std::defer_lock);
    if (!TryLockFor(lock, m_ProgressWait)) {
        return false;
    }
    const std::size_t before = m_Jobs.size();
    DeleteFinishedJobs();
    if (m_Jobs.size() < before) {
        // The jobs' threads allocated from arenas of their own: what they freed goes back to
        // the system instead of staying with the process.
        ::malloc_trim(0);
    }
    return true;
}

IJob* CExecutive::AppendJob(std::unique_ptr<IJob> job)
{
    if (!job || m_Stopping) {
        return nullptr;
    }
    if (job->GetJobType() == JobType::Download || job->GetJobType() == JobType::DownloadQuery) {
        ForgetBaseEnd(job->GetUID());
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

void CExecutive::AddPendingDownloads(const std::vector<IJob*>& saved,
                                     boost::property_tree::wptree& root)
{
    std::set<boost::uuids::uuid> uids;
    for (IJob* job : saved) {
        uids.insert(job->GetUID());
        uids.insert(SecondUID(*job));
    }
    for (const auto& job : m_Jobs) {
        boost::property_tree::wptree entry;
        if (std::find(saved.begin(), saved.end(), job.get()) != saved.end() ||
            !IsJobInProgress(*job) || !PendingDownloadEntry(*job, entry) ||
            !uids.insert(entry.get<boost::uuids::uuid>(L"uid")).second) {
            continue;
        }
        root.add_child(L"Job_" + std::to_wstring(root.size()), std::move(entry));
    }
}

// Jobs that completed or failed instead of stopping were reported already and are not saved.
// Downloads whose transfer had not begun are saved to be asked for again.
void CExecutive::WriteSavedJobs(const std::vector<IJob*>& jobs, CSavedJobsCheckpoint* checkpoint)
{
    boost::property_tree::wptree root;
    std::vector<IJob*> saved;
    for (IJob* job : jobs) {
        if (job->GetResult() != JobResult::Persisted) {
            continue;
        }
        auto& entry = root.add_child(L"Job_" + std::to_wstring(root.size()), {});
        job->SaveEntry(entry);
        SavePause(*job, entry);
        saved.push_back(job);
    }
    // Only the stop that ended the checkpoints: a repeated stop sequence finds every job stopped
    // (Idle), the downloads that ended too.
    if (checkpoint) {
        AddPendingDownloads(saved, root);
        if (m_RestoredResults) {
            m_RestoredResults->SaveRecords(root);
        }
    }
    const std::size_t index = root.size();
    if (index == 0) {
        if (checkpoint) {
            boost::system::error_code error;
            boost::filesystem::remove(SavedJobsFile(), error);
        }
        return;
    }
    if (checkpoint) {
        checkpoint->PrepareFinalSave(root);
    }
    try {
        WriteSavedJobsFile(SavedJobsFile(), root);
    } catch (const boost::archive::archive_exception& e) {
        Log(std::string("Exception trying to write job archive file ('") + e.what() + "', " +
                std::to_string(static_cast<int>(e.code)) + ")",
            LogLevel::Error);
    }
}

namespace {

// A file that cannot be read, for whatever reason, is reported as an archive error.
boost::property_tree::wptree ReadSavedJobs(const boost::filesystem::path& file,
                                           std::string& failure)
{
    try {
        return ReadSavedJobsFile(file);
    } catch (const boost::archive::archive_exception& e) {
        failure = std::string(e.what()) + "', " + std::to_string(static_cast<int>(e.code));
    } catch (const std::exception& e) {
        failure =
            std::string(e.what()) + "', " +
            std::to_string(static_cast<int>(boost::archive::archive_exception::other_exception));
    } catch (...) {
        failure =
            "unknown error', " +
            std::to_string(static_cast<int>(boost::archive::archive_exception::other_exception));
    }
    return {};
}

bool HasFinishedRecords(const boost::property_tree::wptree& root)
{
    return std::any_of(root.begin(), root.end(), [](const auto& child) {
        return CRestoredResults::IsRecordKey(child.first);
    });
}

// The local files a saved entry names: a download's archive, an upload's deploy folder.
void CollectEntryPaths(const boost::property_tree::wptree& entry, std::set<std::wstring>& paths)
{
    for (const wchar_t* key : {L"plugin.localAddress", L"temporaryPackageLocation"}) {
        if (const auto value = entry.get_optional<std::wstring>(key)) {
            paths.insert(*value);
        }
    }
}

} // namespace

void CExecutive::RebuildJobs(const boost::property_tree::wptree& root, std::vector<IJob*>& rebuilt,
                             std::set<std::wstring>& paths)
{
    for (const auto& child : root) {
        if (CRestoredResults::IsRecordKey(child.first)) {
            if (m_RestoredResults) {
                m_RestoredResults->RestoreRecord(child.second);
            }
            continue;
        }
        try {
            if (IJob* job = AppendJob(m_JobFactory->RestoreJob(child.second))) {
                SetJobTemporaryFolder(*job, m_TempFolder);
                RestorePause(*job, child.second);
                if (m_RestoredResults) {
                    m_RestoredResults->NoteRestored(job->GetUID());
                    m_RestoredResults->NoteRestored(SecondUID(*job));
                }
                rebuilt.push_back(job);
                CollectEntryPaths(child.second, paths);
            }
        } catch (const std::exception& e) {
            Log(std::string("Exception trying to restore job: ") + e.what(), LogLevel::Error);
        }
    }
}

void CExecutive::RestoreJobs()
{
    Log("Restoring jobs", LogLevel::Trace);
    std::vector<IJob*> rebuilt;
    std::set<std::wstring> paths;
    // What the file holds for the first checkpoint, which rewrites or removes it only when that
    // differs from the running transfers' entries; a file that was not read holds unknown
    // content.
    std::string fileContent;
    const std::string unknownContent("\x01");
    const auto file = SavedJobsFile();
    RemoveSavedJobsPart(file, LogReport());
    try {
        boost::system::error_code error;
        if (boost::filesystem::exists(boost::filesystem::symlink_status(file, error))) {
            std::string why;
            if (!IsTrustedSavedJobsFile(file, why)) {
                Log("Refusing to restore jobs from '" + file.string() + "': " + why,
                    LogLevel::Error);
                fileContent = unknownContent;
            } else {
                std::string failure;
                const boost::property_tree::wptree root = ReadSavedJobs(file, failure);
                if (!failure.empty()) {
                    Log("Exception trying to read job archive file ('" + failure + ")",
                        LogLevel::Error);
                }
                RebuildJobs(root, rebuilt, paths);
                // Until the first checkpoint the file still holds the rebuilt jobs and records.
                if (rebuilt.empty() && !HasFinishedRecords(root)) {
                    boost::filesystem::remove(file, error);
                } else {
                    fileContent = SavedJobsBytes(root);
                }
            }
        }
    } catch (const std::exception& e) {
        Log(std::string("Exception trying to restore jobs: ") + e.what(), LogLevel::Error);
    }
    RemoveTemporaryLeftovers(m_TempFolder, OwnedTemporaryNames(m_TempFolder, paths), LogReport());
    for (IJob* job : rebuilt) {
        try {
            job->Start();
        } catch (const std::exception& e) {
            Log(std::string("Exception trying to restore job: ") + e.what(), LogLevel::Error);
            // A job that never ran would stay in the list for good.
            m_Jobs.erase(std::find_if(
                m_Jobs.begin(), m_Jobs.end(),
                [job](const std::unique_ptr<IJob>& entry) { return entry.get() == job; }));
        }
    }
    try {
        ArchiveSyncPolicy policy;
        policy.sync = m_ArchiveSync;
        auto checkpoint = std::make_unique<CSavedJobsCheckpoint>(
            file, [this] { return CollectCheckpoint(); }, LogReport(), fileContent, policy);
        std::lock_guard<std::mutex> guard(m_CheckpointMutex);
        m_Checkpoint = std::move(checkpoint);
        m_Checkpoint->Request();
    } catch (const std::exception& e) {
        Log(std::string("Exception! ") + e.what(), LogLevel::Error);
    }
    {
        std::lock_guard<std::mutex> guard(m_CheckpointMutex);
        m_CheckpointMade = true;
    }
    m_CheckpointChanged.notify_all();
}

std::optional<boost::property_tree::wptree> CExecutive::CollectCheckpoint()
{
    OperationLock lock(m_OperationLock, std::defer_lock);
    if (!TryLockFor(lock, m_ProgressWait) || m_Stopping) {
        return std::nullopt;
    }
    boost::property_tree::wptree root;
    std::vector<IJob*> saved;
    for (const auto& job : m_Jobs) {
        CTransferJob* transfer = AsTransferJob(job.get());
        if (!transfer || !IsTransfer(*job) || !IsJobInProgress(*job)) {
            continue;
        }
        boost::property_tree::wptree entry;
        if (!IsRecordedEnd(*job) && transfer->CheckpointEntry(entry)) {
            SavePause(*job, entry);
            root.add_child(L"Job_" + std::to_wstring(root.size()), std::move(entry));
            saved.push_back(job.get());
        }
    }
    // A download is saved from its acceptance on: before its transfer names a resume point,
    // as the download query that brings it.
    AddPendingDownloads(saved, root);
    if (m_RestoredResults) {
        m_RestoredResults->SaveRecords(root);
    }
    return root;
}

bool CExecutive::IsRecordedEnd(IJob& job)
{
    if (!m_RestoredResults || job.GetState() != JobState::Finished) {
        return false;
    }
    const bool upload = job.GetJobType() == JobType::Upload;
    return m_RestoredResults->HasRecord(job.GetUID(), upload) ||
           m_RestoredResults->HasRecord(SecondUID(job), upload);
}

void CExecutive::RequestCheckpoint()
{
    std::lock_guard<std::mutex> guard(m_CheckpointMutex);
    if (m_Checkpoint) {
        m_Checkpoint->Request();
    }
}

// The checkpoint outlives every job thread: a stop takes it and destroys it only after it has
// joined all jobs.
void CExecutive::FlushCheckpoint()
{
    CSavedJobsCheckpoint* checkpoint = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_CheckpointMutex);
        checkpoint = m_Checkpoint.get();
        if (checkpoint) {
            checkpoint->Request();
        }
    }
    if (checkpoint && !checkpoint->FlushFor(m_CompletionWait)) {
        Log("The saved jobs file could not be brought up to date in time", LogLevel::Warn);
    }
}

void CExecutive::TransferStateChanged()
{
    RequestCheckpoint();
}

// The checkpoint outlives every job thread: a stop takes it away, stops it (which ends this
// wait) and keeps it until the jobs are stopped. A transfer restored at the start may ask
// before the checkpoint is made: it waits for it. One that asks while a stop is under way
// returns once the stop has asked it to save itself, so that it sees that request: the stop's
// own save then writes its entry.
bool CExecutive::SaveTransferStateNow()
{
    const auto wait = std::chrono::seconds(30);
    CSavedJobsCheckpoint* checkpoint = nullptr;
    {
        std::unique_lock<std::mutex> guard(m_CheckpointMutex);
        m_CheckpointChanged.wait_for(
            guard, wait, [this] { return m_Checkpoint || m_CheckpointMade || m_CheckpointTaken; });
        checkpoint = m_Checkpoint.get();
        if (checkpoint) {
            checkpoint->Request();
        }
    }
    if (checkpoint && checkpoint->WaitWritten(wait)) {
        return true;
    }
    std::unique_lock<std::mutex> guard(m_CheckpointMutex);
    m_CheckpointChanged.wait_for(guard, wait,
                                 [this] { return !m_CheckpointTaken || m_SavesRequested; });
    return false;
}

bool CExecutive::SyncToDisk(const std::wstring& path)
{
    return m_ArchiveSync(path) == ArchiveSyncResult::Synced;
}

void CExecutive::SubscribedToAllTransfers(const std::function<void()>& subscribe)
{
    if (m_RestoredResults) {
        m_RestoredResults->SubscribedToAll(subscribe);
    } else {
        subscribe();
    }
    AnnouncePausedTransfers();
}

void CExecutive::FinishedMessageQueued(const boost::uuids::uuid& uid, bool upload)
{
    if (m_RestoredResults && m_RestoredResults->Queued(uid, upload)) {
        RequestCheckpoint();
    }
}

void CExecutive::GetStatus(int& jobCount, bool& messageServerStarted)
{
    OperationLock lock(m_OperationLock);
    DeleteFinishedJobs();
    messageServerStarted = m_ServerCommunication->IsStarted();
    jobCount = static_cast<int>(m_Jobs.size());
}

} // namespace DAZodOravazore
