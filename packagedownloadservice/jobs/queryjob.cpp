/*
 * Runs one package query on a CJobPool worker. Start queues Run under the job's own address. Run
 * creates a query plug-in for each chosen server, starts them all, waits for them, merges the
 * successful answers and then tells the executive. Stop marks the job abandoned and withdraws it
 * from the pool, waiting for a running Run to end. The destructor calls Stop, so a queued task
 * cannot outlive its job.
 */
#include "packagedownloadservice/jobs/queryjob.h"

#include <exception>
#include <utility>

#include "packagedownloadservice/executive/iexecutive.h"
#include "packagedownloadservice/jobs/queryanswers.h"
#include "plugins/pluginfactory.h"

namespace DAZodOravazore {

CQueryJob::CQueryJob(JobType type, const boost::uuids::uuid& uid, IExecutive* executive,
                     CJobPool& pool)
    : CJob(type, uid, executive), m_Pool(pool)
{
}

CQueryJob::~CQueryJob()
{
    Stop();
}

void CQueryJob::Start()
{
    // The exchange turns a second Start, from any thread, into a logged no-op, so the pool never
    // holds two tasks for this key.
    if (m_Submitted.exchange(true)) {
        Log("Job started twice!", LogLevel::Error);
        return;
    }
    // Running from here on, not only once a worker took it: a stop must find it.
    m_State = JobState::Running;
    try {
        m_Pool.Submit(this, [this] { Run(); });
    } catch (...) {
        // Submit queued nothing when it threw, so the job is reset to Idle and may be started
        // again.
        m_State = JobState::Idle;
        m_Submitted = false;
        throw;
    }
}

void CQueryJob::Stop()
{
    m_Abandon = true;
    // On its own worker, Withdraw would not wait. The job stays Running for the Run that is still
    // on the stack.
    if (CJobPool::IsRunningOnThisThread(this)) {
        Log("Job stopped on its own thread!", LogLevel::Error);
        return;
    }
    // Drops a Run that is still waiting, or blocks until a running one ends. Either way, no Run
    // executes once this returns.
    m_Pool.Withdraw(this);
    m_State = JobState::Idle;
}

void CQueryJob::SetPackageInfo(PackageInfo info)
{
    CJob::SetPackageInfo(std::move(info));
    m_HasPackageInfo = true;
}

void CQueryJob::Run()
{
    m_State = JobState::Running;
    std::vector<std::unique_ptr<IPlugin>> plugins;
    m_Result = JobResult::Success;
    try {
        plugins = CreatePlugins();
        SetPendingPlugins(static_cast<std::int32_t>(plugins.size()));
        for (const auto& plugin : plugins) {
            plugin->StartQuery();
        }
        WaitForPlugins();
        TakeAnswers(plugins);
    } catch (const std::exception& e) {
        m_Pool.ClientCausedLog().Write(m_Logger, LogLevel::Error, "query exception",
                                       std::string("Exception in query job: ") + e.what());
        m_Result = JobResult::Failure;
    }
    m_State = JobState::Finished;
    try {
        // Reported only after the state is Finished. An exception from the executive is logged
        // here with its own message.
        m_Executive->JobFinished(this);
    } catch (const std::exception& e) {
        Log(std::string("Exception reporting the end of a query job: ") + e.what(),
            LogLevel::Error);
    }
    // The plug-ins' destructors join their threads.
}

std::vector<std::unique_ptr<IPlugin>> CQueryJob::CreatePlugins()
{
    std::vector<std::unique_ptr<IPlugin>> plugins;
    const auto add = [&plugins](std::unique_ptr<IPlugin> plugin) {
        if (plugin) {
            plugins.push_back(std::move(plugin));
        }
    };
    // When the request named a server or a delta server, only those are asked; otherwise every
    // configured server is.
    if (!m_Server.m_Address.empty() || !m_DeltaServer.m_Address.empty()) {
        add(CreateQueryPlugin(this, m_Server));
        // A request without a delta server has nothing more to ask.
        if (!m_HasPackageInfo && !m_DeltaServer.m_Address.empty() &&
            (m_Server.m_Address.empty() ||
             !IsSameAddressKind(m_Server.m_Address, m_DeltaServer.m_Address))) {
            // The delta server gets a plug-in of its own only on a first query, and only when the
            // base server is unset or has another address kind.
            add(CreateQueryPlugin(this, m_DeltaServer));
        }
    } else {
        for (const ServerAddress& server : m_Executive->GetServers()) {
            add(CreateQueryPlugin(this, server));
        }
    }
    return plugins;
}

void CQueryJob::TakeAnswers(const std::vector<std::unique_ptr<IPlugin>>& plugins)
{
    std::vector<PackageInfo> answers;
    const IPlugin* first = nullptr;
    for (const auto& plugin : plugins) {
        // Only plug-ins that succeeded count. Their answers keep plug-in order, so `first` belongs
        // to answers.front().
        if (plugin->GetState() == PluginState::Succeeded) {
            if (!first) {
                first = plugin.get();
            }
            answers.push_back(plugin->GetPackageInfo());
        }
    }
    if (!first) {
        // No server found the package. A first query clears its information, while a follow-up
        // keeps what it was given.
        if (!m_HasPackageInfo) {
            m_PackageInfo.Clear(true);
        }
        return;
    }
    TakeFirstAnswer(m_PackageInfo, answers.front(), m_HasPackageInfo);
    ServerAddress* target = &m_FoundBaseServer;
    // On a first query that found a delta, the winning server is recorded as the delta's, and the
    // executive is asked whether the base is already present. Otherwise the winning server is
    // recorded as the base's.
    if (!m_HasPackageInfo && m_PackageInfo.isDelta) {
        m_PackageInfo.baseAlreadyPresent = m_Executive->IsPackagePresent(m_PackageInfo.uidBase);
        target = &m_FoundDeltaServer;
    }
    *target = first->GetServerAddress();
    MergeServerLists(m_PackageInfo, answers);
}

} // namespace DAZodOravazore
