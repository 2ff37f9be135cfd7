#pragma once
// Small stand-ins for the parts of an executive: a message-queue server, a map package
// directory, a job factory and jobs whose run the test steers.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "common/logging/logger.h"
#include "common/mappackage/imapdirectory.h"
#include "packagedownloadservice/communication/iservercommunication.h"
#include "packagedownloadservice/executive/executive.h"
#include "packagedownloadservice/executive/executiveparts.h"
#include "packagedownloadservice/executive/ijobfactory.h"
#include "packagedownloadservice/jobs/ijob.h"

namespace DAZodOravazore {
// Reads the executive's members.
struct ExecutiveInspector
{
    static const CConfiguration& Configuration(CExecutive& e) { return e.m_Configuration; }
    static std::wstring TempFolder(CExecutive& e) { return e.m_TempFolder; }
    static std::wstring PersistedJobsFolder(CExecutive& e) { return e.m_PersistedJobsFolder; }
    static std::wstring MapPackagePath(CExecutive& e) { return e.m_MapPackagePath; }
    static std::wstring IPCFolder(CExecutive& e) { return e.m_IPCFolder; }
    static std::size_t JobCount(CExecutive& e)
    {
        std::lock_guard<std::recursive_timed_mutex> lock(e.m_OperationLock);
        return e.m_Jobs.size();
    }
    static std::vector<IJob*> Jobs(CExecutive& e)
    {
        std::lock_guard<std::recursive_timed_mutex> lock(e.m_OperationLock);
        std::vector<IJob*> jobs;
        for (const auto& job : e.m_Jobs) {
            jobs.push_back(job.get());
        }
        return jobs;
    }
    // Returns once the saved jobs file reflects every change made so far.
    static void FlushCheckpoint(CExecutive& e)
    {
        std::lock_guard<std::mutex> lock(e.m_CheckpointMutex);
        if (e.m_Checkpoint) {
            e.m_Checkpoint->Flush();
        }
    }
    // Holds the operation lock, as a long request does.
    static std::unique_lock<std::recursive_timed_mutex> HoldLock(CExecutive& e)
    {
        return std::unique_lock<std::recursive_timed_mutex>(e.m_OperationLock);
    }
    // Installs a downloaded package as the completion of a successful download job does.
    static void CompleteDownload(CExecutive& e, const DownloadJobData& job)
    {
        std::lock_guard<std::recursive_timed_mutex> lock(e.m_OperationLock);
        e.CompleteDownload(job);
    }
    // Adds and starts a job as a request would.
    static IJob* AddJob(CExecutive& e, std::unique_ptr<IJob> job)
    {
        std::lock_guard<std::recursive_timed_mutex> lock(e.m_OperationLock);
        IJob* added = e.AppendJob(std::move(job));
        if (added) {
            added->Start();
        }
        return added;
    }
};
} // namespace DAZodOravazore

// Events of the fakes go to the logger "fake", so that a captured log shows them in order
// with the executive's own lines.
void FakeEvent(const std::string& text);

class FakeServerCommunication : public DAZodOravazore::IServerCommunication
{
public:
    explicit FakeServerCommunication(DAZodOravazore::IExecutive* executive) : m_Executive(executive)
    {
    }
    ~FakeServerCommunication() override;

    void StartUp(const std::wstring& ipcFolder) override;
    // With a listener request set, ShutDown lets the listener thread make that request and
    // joins it, as the real listener finishes its request before it takes the stop message.
    void ShutDown() override;
    bool IsStarted() override
    {
        if (onIsStarted) {
            onIsStarted();
        }
        return m_Started;
    }
    void ProvidePackageInfo(const boost::uuids::uuid&, const PackageInfo&) override {}
    void ProvideDownloadProgress(const boost::uuids::uuid&, std::int32_t, float, std::uint64_t,
                                 const std::wstring&, std::uint64_t) override
    {
        ++m_Progress;
    }
    void ProvideUploadProgress(const boost::uuids::uuid&, std::int32_t, float, std::uint64_t,
                               const std::wstring&, std::uint64_t) override
    {
        ++m_Progress;
    }
    void FinishDownload(const boost::uuids::uuid&, std::int32_t, std::int32_t) override {}
    void FinishUpload(const boost::uuids::uuid&, std::int32_t, std::int32_t) override {}
    void CopySubscribers(const boost::uuids::uuid&, const boost::uuids::uuid&) override {}

    std::function<void(DAZodOravazore::IExecutive&)> listenerRequest;
    // Runs inside IsStarted, which GetStatus calls with the operation lock held.
    std::function<void()> onIsStarted;
    std::atomic<bool> m_Started{false};
    std::atomic<int> m_StartUps{0};
    std::atomic<int> m_ShutDowns{0};
    std::atomic<int> m_Progress{0};
    std::wstring m_IPCFolder;

private:
    DAZodOravazore::IExecutive* m_Executive;
    std::thread m_Listener;
};

class FakeMapDirectory : public IMapDirectory
{
public:
    IMap* GetMap(const boost::uuids::uuid&) const override { return nullptr; }
    IMap* GetMapBySourceMaps(const std::string&, const std::string&) const override
    {
        return nullptr;
    }
    IMap* GetMapBySourceScenario(int32_t) const override { return nullptr; }
    void Refresh(const boost::filesystem::path& folder) override;
    IMapPackage* CreateMap(const std::string&, const IMap*) override { return nullptr; }
    IMapPackage* OpenMapPackage(const boost::filesystem::path&) override { return nullptr; }
    void CloseMapPackage(IMapPackage*) override {}
    IMapPackage* GetMapPackage(const boost::uuids::uuid&) override { return nullptr; }
    MapList GetMaps(bool) const override { return {}; }
    MapList GetMapsByName(const std::string&, bool) const override { return {}; }
    MapList GetMapsByAuthor(const std::string&, bool) const override { return {}; }
    MapList GetMapsBySimulatedDate(int64_t, int64_t, bool) const override { return {}; }
    MapList GetMapsBySourceMaps(const std::string&, const std::string&, bool) const override
    {
        return {};
    }
    IMap* GetDefaultMap() const override { return nullptr; }
    boost::uuids::uuid GetDefaultMapUID() const override { return {}; }
    boost::uuids::uuid GetNilUID() const override { return {}; }
    boost::filesystem::path GetActorsDirectory(const IMap*) const override { return {}; }
    boost::filesystem::path GetTerrainDirectory(const IMap*) const override { return {}; }

    // Refresh throws CMapDirectoryException with this text when it is not empty.
    std::string refreshFailure;
    std::vector<boost::filesystem::path> refreshed;
};

// A job whose thread runs until the test releases it or the executive asks it to save.
class FakeJob : public DAZodOravazore::IJob
{
public:
    FakeJob(DAZodOravazore::IExecutive* executive, JobType type, const boost::uuids::uuid& uid)
        : m_Executive(executive), m_Type(type), m_UID(uid)
    {
    }
    ~FakeJob() override;

    void Start() override;
    void Stop() override;
    JobResult GetResult() const override { return m_Result; }
    JobType GetJobType() const override { return m_Type; }
    JobState GetState() const override { return m_State; }
    boost::uuids::uuid GetUID() const override { return m_UID; }
    bool RequestSave() override;
    void SaveEntry(boost::property_tree::wptree& entry) override;

    // Ends the run with this result.
    void Release(JobResult result);
    // Runs on the job thread between setting Finished and calling JobFinished.
    std::function<void()> beforeJobFinished;
    // The result a save request ends the run with (a transfer that had completed already
    // ends with Success instead of Persisted).
    JobResult resultOnSave = JobResult::Persisted;

    bool WaitForState(JobState state, std::chrono::milliseconds limit);
    bool WaitForCompletionReturned(std::chrono::milliseconds limit);
    // How long the JobFinished call took.
    std::chrono::milliseconds CompletionDuration() const;

private:
    void Run();

    DAZodOravazore::IExecutive* m_Executive;
    const JobType m_Type;
    const boost::uuids::uuid m_UID;
    std::atomic<JobState> m_State{JobState::Idle};
    std::atomic<JobResult> m_Result{JobResult::Failure};
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Released = false;
    bool m_SaveRequested = false;
    JobResult m_ReleaseResult = JobResult::Success;
    bool m_CompletionReturned = false;
    std::chrono::milliseconds m_CompletionDuration{0};
    std::thread m_Thread;
};

class FakeJobFactory : public IJobFactory
{
public:
    explicit FakeJobFactory(DAZodOravazore::IExecutive* executive) : m_Executive(executive) {}

    std::unique_ptr<DAZodOravazore::IJob> CreateJob(JobType type, const boost::uuids::uuid& uid,
                                                    const std::wstring& temporaryFolder) override;
    // Rebuilds a FakeJob from "JobType" and "uid"; an entry with "fail" throws.
    std::unique_ptr<DAZodOravazore::IJob>
    RestoreJob(const boost::property_tree::wptree& entry) override;

    std::vector<FakeJob*> restored;
    std::vector<std::wstring> temporaryFolders;

private:
    DAZodOravazore::IExecutive* m_Executive;
};

// The parts of one executive, reachable by the test after the executive took them.
struct FakeParts
{
    FakeServerCommunication* server = nullptr;
    FakeMapDirectory* directory = nullptr;
    FakeJobFactory* factory = nullptr;
    std::string refreshFailure;

    ExecutiveParts Make(std::chrono::milliseconds completionWait = std::chrono::seconds(10),
                        std::chrono::milliseconds progressWait = std::chrono::milliseconds(100));
};

// Runs `action` on a thread of its own; when it has not ended within `limit` the test
// program reports a deadlock and ends at once.
void RunBounded(const char* what, std::chrono::seconds limit, std::function<void()> action);
