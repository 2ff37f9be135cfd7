#pragma once
// What every job shares: its identity, state and result, the logger "[J ]", and the count of
// plug-in tasks that the job thread waits for.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/logging/logger.h"
#include "packagedownloadservice/jobs/ijob.h"
#include "packagedownloadservice/records/packageinfo.h"

namespace DAZodOravazore {

class IExecutive;

class CJob : public IJob
{
public:
    CJob(JobType type, const boost::uuids::uuid& uid, IExecutive* executive);
    ~CJob() override;
    CJob(const CJob&) = delete;
    CJob& operator=(const CJob&) = delete;

    JobResult GetResult() const override { return m_Result; }
    JobType GetJobType() const override { return m_JobType; }
    JobState GetState() const override { return m_State; }
    // Any thread; an upload's deploy step may set the UUID while the executive reads it.
    boost::uuids::uuid GetUID() const override;
    // Only running transfers are saved.
    bool RequestSave() override { return false; }
    // Any thread: true once the job's plug-in requests in flight are to be abandoned.
    virtual bool IsInterrupted() const { return false; }
    void SaveEntry(boost::property_tree::wptree&) override {}

    virtual void SetPackageInfo(PackageInfo info);
    const PackageInfo& GetPackageInfo() const { return m_PackageInfo; }
    IExecutive* GetExecutive() const { return m_Executive; }

    void SetTemporaryFolder(const std::wstring& folder) { m_TemporaryFolder = folder; }
    const std::wstring& GetTemporaryFolder() const { return m_TemporaryFolder; }
    // For an upload that named no package: checks that the UUID is still nil and the job is
    // an upload (logging a failed check), then stores it.
    void SetUID(const boost::uuids::uuid& uid);

    // Plug-in thread, once per task, as its last action.
    void PluginFinished();
    // Job thread: returns when every counted plug-in task has ended.
    void WaitForPlugins();
    void Log(const std::string& message, LogLevel level);

protected:
    // Starts the job's thread on `run`; a job whose thread exists already is not started
    // again (logged). Throws std::system_error when no thread can be made.
    void StartThread(std::thread& thread, std::function<void()> run);
    // Joins the job's thread when it is joinable, then the job is Idle. Called on the job's own
    // thread it joins nothing (logged).
    void StopThread(std::thread& thread);
    // Job thread, before any plug-in starts.
    void SetPendingPlugins(std::int32_t count);

    LoggerHandle m_Logger;
    std::mutex m_PluginMutex;
    std::condition_variable m_PluginsDone;
    std::int32_t m_PendingPlugins = 0;
    // Guarded by m_UIDMutex.
    boost::uuids::uuid m_UID;
    IExecutive* m_Executive;
    std::atomic<JobState> m_State{JobState::Idle};
    JobResult m_Result = JobResult::Failure;
    const JobType m_JobType;
    PackageInfo m_PackageInfo;
    std::wstring m_TemporaryFolder;

private:
    mutable std::mutex m_UIDMutex;
    // Set by the job thread as it begins.
    std::atomic<std::thread::id> m_ThreadId{};
};

} // namespace DAZodOravazore
