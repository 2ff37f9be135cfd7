#include "packagedownloadservice/jobs/job.h"

#include <utility>

#include "common/logging/assertion.h"

namespace DAZodOravazore {

CJob::CJob(JobType type, const boost::uuids::uuid& uid, IExecutive* executive)
    : m_Logger(GetLogger("[J ]")), m_UID(uid), m_Executive(executive), m_JobType(type)
{
}

CJob::~CJob()
{
    ReleaseLogger(m_Logger);
}

void CJob::SetPackageInfo(PackageInfo info)
{
    m_PackageInfo = std::move(info);
}

boost::uuids::uuid CJob::GetUID() const
{
    std::lock_guard<std::mutex> lock(m_UIDMutex);
    return m_UID;
}

void CJob::SetUID(const boost::uuids::uuid& uid)
{
    std::lock_guard<std::mutex> lock(m_UIDMutex);
    HV_CHECK(m_UID.is_nil());
    HV_CHECK(GetJobType() == JobType::Upload);
    m_UID = uid;
}

void CJob::StartThread(std::thread& thread, std::function<void()> run)
{
    if (thread.joinable()) {
        Log("Job started twice!", LogLevel::Error);
        return;
    }
    // Running from here on, not only once the thread got going: a stop that asks running
    // transfers to save themselves must not miss a job whose thread has not started yet.
    m_State = JobState::Running;
    try {
        thread = std::thread([this, run = std::move(run)] {
            m_ThreadId = std::this_thread::get_id();
            run();
        });
    } catch (...) {
        m_State = JobState::Idle;
        throw;
    }
}

void CJob::StopThread(std::thread& thread)
{
    // The thread object itself may still be being assigned while the job thread runs.
    if (m_ThreadId.load() == std::this_thread::get_id()) {
        Log("Job stopped on its own thread!", LogLevel::Error);
        return;
    }
    if (thread.joinable()) {
        thread.join();
    }
    m_State = JobState::Idle;
}

void CJob::SetPendingPlugins(std::int32_t count)
{
    std::lock_guard<std::mutex> lock(m_PluginMutex);
    m_PendingPlugins = count;
}

void CJob::PluginFinished()
{
    std::lock_guard<std::mutex> lock(m_PluginMutex);
    --m_PendingPlugins;
    m_PluginsDone.notify_one();
}

void CJob::WaitForPlugins()
{
    std::unique_lock<std::mutex> lock(m_PluginMutex);
    // A task that reported twice must not leave the job waiting for good.
    m_PluginsDone.wait(lock, [this] { return m_PendingPlugins <= 0; });
}

void CJob::Log(const std::string& message, LogLevel level)
{
    ::Log(m_Logger, level, message);
}

} // namespace DAZodOravazore
