#pragma once
// A plug-in performs one network task (query, download or upload) for one job against one
// server entry, on a worker thread of its own.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/uuid.hpp>

#include "packagedownloadservice/records/packageinfo.h"
#include "packagedownloadservice/records/serveraddress.h"

enum class PluginTask : std::int32_t
{
    None = 0,
    Query = 1,
    Download = 2,
    Upload = 3,
};

// There is no state 1.
enum class PluginState : std::int32_t
{
    Idle = 0, // initial; also a task that ended without a verdict
    Succeeded = 2,
    Failed = 3,  // m_FailureReason says why
    Stopped = 4, // interrupted for saving the job; SaveState says where to resume
};

enum class PluginFailureReason : std::int32_t
{
    None = 0,
    TransferFailed = 1,
    NotEnoughDiskSpace = 2,
    Cancelled = 3,
    MetadataError = 4,
    PackageNotFound = 5,
    RemoteServerNotFound = 6,
    PackageAlreadyOnServer = 7,
    TemporaryPackageOnServer = 8,
    TemporaryPackageMissing = 9,
    UnexpectedError = 10,
};

namespace DAZodOravazore {

class CJob;

class IPlugin
{
public:
    // The job is not owned; it outlives the plug-in.
    IPlugin(CJob* job, ServerAddress server);
    // Reads the required child "serverAddress"; throws the property tree's errors.
    IPlugin(CJob* job, const boost::property_tree::wptree& state);
    virtual ~IPlugin() = default;
    IPlugin(const IPlugin&) = delete;
    IPlugin& operator=(const IPlugin&) = delete;

    // Each sets the task and starts the worker thread; one task per plug-in. The task stores
    // its final state and then calls CJob::PluginFinished exactly once.
    virtual void StartQuery() = 0;
    virtual void StartDownload() = 0;
    virtual void StartUpload() = 0;
    // Read by the job after WaitForPlugins.
    virtual PackageInfo GetPackageInfo() = 0;
    // "serverAddress"; each class adds its own keys.
    virtual boost::property_tree::wptree SaveState();

    PluginState GetState() const { return m_State; }
    PluginFailureReason GetFailureReason() const { return m_FailureReason; }
    void SetState(PluginState state) { m_State = state; }
    void SetFailureReason(PluginFailureReason reason) { m_FailureReason = reason; }
    PluginTask GetTask() const { return m_Task; }
    // After a failed download: its archive keeps what arrived and SaveState names where a later
    // download of the package resumes (the server stopped sending part way).
    bool CanResumeAfterFailure() const { return m_CanResume; }
    const ServerAddress& GetServerAddress() const { return m_ServerAddress; }

protected:
    // Sets the task and starts `worker` on `body`. Whatever path `body` takes, the job hears
    // of the end exactly once: an exception that escapes it, or a thread that cannot be
    // started, ends the task Failed with UnexpectedError. A second start only reports an end.
    void StartTask(PluginTask task, std::thread& worker, std::function<void()> body);
    // Joins `worker` unless it is the calling thread.
    static void JoinWorker(std::thread& worker);

    // Fills one side of m_PackageInfo from a metadata file's values.
    void SetPackageInfoFromMetadata(bool isDelta, const boost::uuids::uuid& baseUid,
                                    const boost::uuids::uuid& deltaUid, const std::wstring& server,
                                    std::uint64_t size, std::uint64_t downloadSize,
                                    const std::string& name, const std::string& author,
                                    const std::string& description);

    ServerAddress m_ServerAddress;
    CJob* m_Job;
    PluginTask m_Task = PluginTask::None;
    PluginState m_State = PluginState::Idle;
    PluginFailureReason m_FailureReason = PluginFailureReason::None;
    bool m_CanResume = false;
    PackageInfo m_PackageInfo;

private:
    void RunTask(const std::function<void()>& body);
    void Finish();
};

} // namespace DAZodOravazore
