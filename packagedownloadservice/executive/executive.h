#pragma once
// The service core: owns the configuration, the message-queue server, the map package
// directory, the job factory and every job. It has no thread of its own; one recursive timed
// mutex, the operation lock, serialises the operations of its callers' threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "common/logging/logger.h"
#include "common/logging/ratelimitedlog.h"
#include "packagedownloadservice/executive/configuration.h"
#include "packagedownloadservice/executive/executive_jobaccess.h"
#include "packagedownloadservice/executive/executiveparts.h"
#include "packagedownloadservice/executive/finishedjobreaper.h"
#include "packagedownloadservice/executive/iexecutive.h"
#include "packagedownloadservice/executive/restoredresults.h"
#include "packagedownloadservice/executive/savedjobscheckpoint.h"
#include "packagedownloadservice/jobs/ijob.h"
#include "platform/unique_fd.h"

namespace DAZodOravazore {

struct ExecutiveInspector;

class CExecutive : public IExecutive
{
public:
    // Builds the parts, reads nothing and starts nothing. Throws std::exception when a part
    // cannot be built or there is no usable system temporary folder; nothing is left behind.
    explicit CExecutive(ExecutiveParts parts);
    // Runs the stop sequence again (it finds nothing left to save or join after Stop), then
    // deletes the jobs, the map package directory and the message-queue server.
    ~CExecutive() override;
    CExecutive(const CExecutive&) = delete;
    CExecutive& operator=(const CExecutive&) = delete;

    void Start(std::optional<std::wstring> configFolder) override;
    void Stop() override;
    void QueryPackage(const boost::uuids::uuid& uid) override;
    void DownloadPackage(const boost::uuids::uuid& uid, const ServerAddress& server,
                         const ServerAddress& deltaServer) override;
    void RefreshPackageDirectory() override;
    void CancelDownload(const boost::uuids::uuid& uid) override;
    void PauseAllDownloads() override;
    void PauseDownload(const boost::uuids::uuid& uid) override;
    void ResumeAllDownloads() override;
    void ResumeDownload(const boost::uuids::uuid& uid) override;
    void UploadPackage(const boost::uuids::uuid& packageUid,
                       const boost::uuids::uuid& notificationUid, const std::wstring& packageFolder,
                       const ServerAddress& server) override;
    void CancelUpload(const boost::uuids::uuid& uid) override;
    void PauseAllUploads() override;
    void PauseUpload(const boost::uuids::uuid& uid) override;
    void ResumeAllUploads() override;
    void ResumeUpload(const boost::uuids::uuid& uid) override;
    void GetStatistics(std::uint64_t& downloadedBytes, std::uint64_t& downloadedPackages,
                       std::uint64_t& uploadedBytes, std::uint64_t& uploadedPackages,
                       int& activeUploads, int& activeDownloads) override;
    void GetVersion(std::wstring& version) override;
    void GetConfigurationFilePath(std::wstring& path) override;
    void ReloadConfiguration() override;
    void JobFinished(IJob* job) override;
    void DownloadProgress(const TransferNotification& notification) override;
    void UploadProgress(const TransferNotification& notification) override;
    std::vector<ServerAddress> GetServers() override;
    bool IsPackagePresent(const boost::uuids::uuid& uid) override;
    void GetStatus(int& jobCount, bool& messageServerStarted) override;
    void TransferStateChanged() override;
    bool SaveTransferStateNow() override;
    bool SyncToDisk(const std::wstring& path) override;
    void SubscribedToAllTransfers(const std::function<void()>& subscribe) override;
    void FinishedMessageQueued(const boost::uuids::uuid& uid, bool upload) override;

private:
    // Tests read the members through it.
    friend struct ExecutiveInspector;
    using OperationLock = std::unique_lock<std::recursive_timed_mutex>;

    void Log(const std::string& message, LogLevel level);
    // Log as a callable, for the helpers that report through one.
    std::function<void(const std::string&, LogLevel)> LogReport();

    // Start and stop.
    void StopSequence();
    void LoadConfiguration(std::optional<std::wstring> configFolder);
    void ReadMapPackagePath();
    void ApplyConfiguration();
    std::string GetVersionText();

    // Jobs (operation lock held unless said otherwise).
    void DeleteFinishedJobs();
    // DeleteFinishedJobs under the operation lock, taken within the progress wait; false when
    // the lock stayed busy.
    bool ReapFinishedJobs();
    // A job counts as in progress until it is Finished and its JobFinished call returned.
    bool IsJobInProgress(const IJob& job) const;
    // Any thread: JobFinished of this job has returned.
    void MarkCompletionReturned(const IJob* job);
    bool HasCompletionReturned(const IJob* job) const;
    // Appends a new job; while stopping the job is discarded and null returned.
    IJob* AppendJob(std::unique_ptr<IJob> job);
    boost::filesystem::path SavedJobsFile() const;
    // Saving, in two steps around the join: flag the running transfers, then write the
    // entries of those that ended Persisted.
    std::vector<IJob*> RequestJobSaves();
    // `checkpoint` (stopped), when the file was kept up to date while running: with nothing
    // to save the file is removed, and the archives are synced before the file names them.
    void WriteSavedJobs(const std::vector<IJob*>& jobs, CSavedJobsCheckpoint* checkpoint);
    // Adds to `root` the entries of the unfinished downloads whose transfer has not begun,
    // one for each requested package that neither `saved` nor an earlier entry covers.
    void AddPendingDownloads(const std::vector<IJob*>& saved, boost::property_tree::wptree& root);
    // Never throws: a file that cannot be read is reported and removed. Removes the temporary
    // files that no restored job needs, then starts the restored jobs and the checkpoints.
    void RestoreJobs();
    // Rebuilds the jobs of a read file, appends them without starting them, and collects the
    // local paths they use.
    void RebuildJobs(const boost::property_tree::wptree& root, std::vector<IJob*>& rebuilt,
                     std::set<std::wstring>& paths);
    // A transfer that ended and whose result is kept as a finished record: the record stands
    // in for its saved entry.
    bool IsRecordedEnd(IJob& job);
    // Checkpoint thread: the saved entries of every unfinished transfer, and the finished
    // records.
    std::optional<boost::property_tree::wptree> CollectCheckpoint();
    // Any thread: the saved jobs file is to be brought up to date.
    void RequestCheckpoint();
    // A job thread, without the operation lock: waits (for a limited time) until the saved
    // jobs file holds what the jobs' entries say now.
    void FlushCheckpoint();
    void WarnIfPrivileged();

    // Requests (operation lock held unless said otherwise).
    bool FindLocalPackage(const boost::uuids::uuid& uid, boost::uuids::uuid& baseUid);
    // An unfinished plain query for the UUID, whose answer reaches the UUID's clients.
    bool HasUnfinishedQuery(const boost::uuids::uuid& uid) const;
    // An unfinished download or download query for the UUID. Neither an upload of the package
    // nor a cancelled query brings anything a download could wait for.
    bool HasUnfinishedDownload(const boost::uuids::uuid& uid) const;
    // Answers a query from the running download of that very package; false when none runs.
    bool AnswerFromRunningDownload(const boost::uuids::uuid& uid);
    // A download cancelled while it is still being queried ends once its query has.
    void CancelDownloadQuery(const boost::uuids::uuid& uid);
    // A download asked for again after its client cancelled it: the cancelled queries that
    // still serve it end without a word for it, since other jobs now speak for its UUID.
    void ReplaceCancelledDownloadQueries(const boost::uuids::uuid& uid);
    // Creates, sets up, appends and starts a job; null when none was added.
    IJob* AddJob(JobType type, const boost::uuids::uuid& uid,
                 const std::function<void(IJob&)>& setUp);
    // Takes the lock and cleans up. Changes the first Download or Upload job known by the
    // UUID or its second UUID when it is running; false when no job of the type has the UUID.
    bool ChangeRunningTransfer(JobType type, const boost::uuids::uuid& uid,
                               const std::function<void(CTransferJob&)>& change);
    // Takes the lock and cleans up. Sets or clears the pause request of every running job
    // of the type, and for downloads of the queries that serve them.
    void SetPauseOfAll(JobType type, bool pause);
    // A download paused or resumed while it is still being queried (every such download when
    // `uid` is null): its queries carry the request to the download, and the client hears of
    // the change at once.
    void PauseDownloadQueries(const boost::uuids::uuid* uid, bool pause);
    // Takes the lock: every paused transfer, and every paused download still being queried, is
    // reported as paused again, for a client that has just subscribed to every transfer (one
    // restored as paused was reported before any client could hear it).
    void AnnouncePausedTransfers();
    // A download, or a follow-up query, started for a paused download query starts paused.
    void InheritDownloadPause(IJob& job);
    // Downloads whose server stopped sending part way (executive_stalleddownloads.cpp): their
    // partial archives are kept for the next download of the package, which resumes one from
    // the same server; any other is removed.
    void KeepStalledDownload(const boost::uuids::uuid& uid,
                             const boost::property_tree::wptree& pluginState);
    void ResumeStalledDownload(IJob& job);

    // Completion of jobs (job thread, no lock held on entry).
    bool LockForCompletion(OperationLock& lock);
    void OnQueryJobFinished(IJob* job);
    void OnDownloadJobFinished(IJob* job);
    void OnUploadJobFinished(IJob* job);
    // A download query whose download was cancelled meanwhile ends with Cancelled under the
    // UUID the client asked for, however the query ended; false when it was not cancelled.
    // Operation lock held for a query that answered, so that no cancel slips past the start
    // of its download.
    bool EndCancelledDownloadQuery(IJob& job);
    void QueryBasePackage(bool forDownload, CQueryJob& finished);
    // The delta of the finished query waits for the download or download query of its base
    // that runs for another request; false when none runs.
    bool FollowBaseBeingBrought(CQueryJob& finished);
    void DownloadDeltaPackage(const boost::uuids::uuid& uid, const ServerAddress& entry,
                              const PackageInfo& info);
    void DownloadBasePackage(const boost::uuids::uuid& uid, const ServerAddress& entry,
                             const boost::uuids::uuid& followUid, const ServerAddress& followEntry,
                             const PackageInfo& info);
    void CompleteDownload(const DownloadJobData& job);
    // Failure messages under the job's UUID and, for a base whose delta was to follow, under
    // the delta's.
    void FinishFailedDownload(const DownloadJobData& job, std::int32_t resultCode);
    void ReportDownloadState(const boost::uuids::uuid& uid, std::int32_t state);

    // Deltas waiting for a base that another request brings (executive_waitingdeltas.cpp).
    struct WaitingDelta
    {
        boost::uuids::uuid uid{};
        ServerAddress server;
        PackageInfo info;
    };
    // How the bringing of a base ended for the deltas that waited for it.
    struct BaseEnd
    {
        bool installed = false;
        std::int32_t resultCode = 0;
    };
    // Operation lock held. Adds the delta unless the base's waiting deltas were taken already;
    // then the delta is ended as they were, and true returned.
    bool JoinWaitingDeltas(const boost::uuids::uuid& base, WaitingDelta delta);
    // Takes the base's waiting deltas and records the end that later joiners share.
    std::vector<WaitingDelta> TakeWaitingDeltas(const boost::uuids::uuid& base, BaseEnd end);
    // Operation lock held: a download or download query of the base begins a new waiting
    // list; ends are forgotten once no job of their base is left.
    void ForgetBaseEnd(const boost::uuids::uuid& base);
    void ForgetBaseEndsWithoutJobs();
    // Operation lock held: the deltas of the installed base start their downloads.
    void StartWaitingDeltas(const boost::uuids::uuid& base);
    void StartWaitingDelta(const boost::uuids::uuid& base, WaitingDelta delta);
    // The deltas of a base that will not be installed end with its result.
    void FailWaitingDeltas(const boost::uuids::uuid& base, std::int32_t resultCode);
    // A waiting delta cancelled by its client ends with Cancelled; false when none waited.
    bool CancelWaitingDelta(const boost::uuids::uuid& delta);
    // Operation lock held: the information of the delta whose download brings its own base
    // (the base's download, or the query of the base, runs for it); false when none does.
    bool FindDeltaBringingItsBase(const boost::uuids::uuid& delta, PackageInfo& info);
    // Answers a query of a delta that waits for its base, whether another request or its own
    // download brings the base, saying so; false when none waits.
    bool AnswerForWaitingDelta(const boost::uuids::uuid& delta);

    // Installation of a downloaded package (job thread; those that touch the directory with
    // the operation lock held). Failures are logged and end in false or an empty path.
    boost::filesystem::path ComputeFinalPackageLocation(const PackageInfo& info, bool baseLocation);
    enum class ExtractResult
    {
        Extracted,
        NotEnoughSpace,
        Failed
    };
    // Extracts beside the archive when that volume and the target's have room for what the
    // archive declares; whatever was extracted is left for the caller to remove.
    ExtractResult DecompressPackage(const boost::filesystem::path& archive,
                                    const boost::filesystem::path& target,
                                    boost::filesystem::path& folder);
    // The package must load and be the one with the UUID.
    bool VerifyPackage(const boost::filesystem::path& folder, const boost::uuids::uuid& uid);
    // Renames or, across file systems, copies the package into place below the map package
    // folder, never through a link; `placed` holds the installed folder.
    bool MovePackage(const boost::filesystem::path& from, const boost::filesystem::path& to,
                     bool delta, hv::platform::UniqueFd& placed);
    // Opens the installed folder that `folderFd` holds to the users group; failures are logged.
    void GrantPackageAccess(int folderFd, const boost::filesystem::path& folder);
    // The map package folder or a folder below it, reached from it one name at a time and
    // never through a link (O_PATH); closed with errno set when it cannot be.
    hv::platform::UniqueFd OpenBelowMapFolder(const boost::filesystem::path& folder);
    // The folder of the installed (loaded) package with the UUID; empty when there is none.
    boost::filesystem::path InstalledPackageFolder(const boost::uuids::uuid& uid);
    // What follows a package in place: the follow-up delta or the waiting deltas, the counters,
    // the Finished state and the finished message.
    void EndInstalledDownload(const DownloadJobData& job, bool baseLocation);
    void RemoveFiles(const boost::filesystem::path& path);

    CConfiguration m_Configuration;
    LoggerHandle m_Logger;
    std::unique_ptr<IServerCommunication> m_ServerCommunication;
    // The same, as the keeper of the ends of restored transfers that m_ServerCommunication is.
    CRestoredResults* m_RestoredResults = nullptr;
    std::unique_ptr<IMapDirectory> m_MapDirectory;
    std::recursive_timed_mutex m_OperationLock;
    std::mutex m_RefreshLock;
    std::unique_ptr<IJobFactory> m_JobFactory;
    std::vector<std::unique_ptr<IJob>> m_Jobs;
    std::vector<ServerAddress> m_Servers;
    std::wstring m_MapPackagePath;
    std::wstring m_TempFolder;
    std::wstring m_PersistedJobsFolder;
    std::wstring m_IPCFolder;
    std::uint64_t m_DownloadedBytes = 0;
    std::uint64_t m_DownloadedPackages = 0;
    std::uint64_t m_UploadedBytes = 0;
    std::uint64_t m_UploadedPackages = 0;
    // By base UUID; guarded by its own mutex, since failed downloads end without the
    // operation lock. A base's job counts as in progress until its completion has returned,
    // after its waiting deltas were taken: the end recorded with the taking serves the deltas
    // that join in between.
    std::mutex m_WaitingDeltasMutex;
    std::multimap<boost::uuids::uuid, WaitingDelta> m_WaitingDeltas;
    std::map<boost::uuids::uuid, BaseEnd> m_BaseEnds;
    // The plug-in states of the kept archives, oldest first; guarded by its own mutex, since
    // failed downloads end without the operation lock.
    std::mutex m_StalledMutex;
    std::vector<std::pair<boost::uuids::uuid, boost::property_tree::wptree>> m_StalledDownloads;

    const std::chrono::milliseconds m_CompletionWait;
    const std::chrono::milliseconds m_ProgressWait;
    const ArchiveSync m_ArchiveSync;
    const PlacementSync m_PlacementSync;
    // Set once by the stop sequence: no server is started, no job added, none cleaned up.
    std::atomic<bool> m_Stopping{false};
    // Jobs whose JobFinished call has returned; guarded by its own mutex, since completions
    // end without the operation lock.
    mutable std::mutex m_CompletionMutex;
    std::set<const IJob*> m_CompletedJobs;
    // From the restore at start to the stop; guarded by its own mutex, since any thread may
    // ask for a checkpoint.
    std::mutex m_CheckpointMutex;
    std::unique_ptr<CSavedJobsCheckpoint> m_Checkpoint;
    // Under m_CheckpointMutex, each set once: the restore has made the checkpoint (or failed to),
    // a stop has taken it away, and that stop has asked the running transfers to save
    // themselves. Waits for them are woken through m_CheckpointChanged.
    bool m_CheckpointMade = false;
    bool m_CheckpointTaken = false;
    bool m_SavesRequested = false;
    std::condition_variable m_CheckpointChanged;
    // Deletes finished jobs after their end (when the parts ask for it); stopped first.
    std::unique_ptr<CFinishedJobReaper> m_Reaper;
    // Lines that clients' requests can cause over and over.
    CRateLimitedLog m_ClientCausedLog;
};

} // namespace DAZodOravazore
