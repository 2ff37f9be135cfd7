#pragma once
// Finds out what the transfer servers hold for one package: one query plug-in per server, all
// at once, their answers merged into the job's package information. Query jobs run on a bounded
// pool of workers, in the order they were started: a flood of queries waits its turn.
#include <atomic>
#include <memory>
#include <vector>

#include "packagedownloadservice/jobs/job.h"
#include "packagedownloadservice/jobs/jobpool.h"
#include "packagedownloadservice/records/serveraddress.h"

namespace DAZodOravazore {

class IPlugin;

class CQueryJob : public CJob
{
public:
    // Query or DownloadQuery, run on `pool`, which outlives the job.
    CQueryJob(JobType type, const boost::uuids::uuid& uid, IExecutive* executive, CJobPool& pool);
    ~CQueryJob() override;

    // Queues the job on the pool. Throws std::system_error when the pool has no worker and
    // none can be started.
    void Start() override;
    // Makes the plug-ins abandon their requests, then waits for a running job's end; a job
    // still waiting for a worker is taken from the pool without running.
    void Stop() override;
    bool IsInterrupted() const override { return m_Abandon; }
    // Any thread: the client cancelled the download this query serves. The plug-ins abandon
    // their requests; the mark ends with the job, so it cannot reach a later download.
    void Cancel()
    {
        m_Cancelled = true;
        m_Abandon = true;
    }
    bool IsCancelled() const { return m_Cancelled; }
    // Any thread: the client paused the download this query serves; its download starts
    // paused. The query itself goes on.
    void SetPauseRequest(bool pause) { m_PauseRequest = pause; }
    bool IsPauseRequested() const { return m_PauseRequest; }
    // Any thread: the cancelled download was asked for again and other jobs now serve it.
    void Replace() { m_Replaced = true; }
    bool IsReplaced() const { return m_Replaced; }
    // Makes this a follow-up query for the base of a known delta.
    void SetPackageInfo(PackageInfo info) override;

    // Before the start: the servers a download request named; with neither address set every
    // configured server is asked.
    void SetServer(const ServerAddress& server) { m_Server = server; }
    void SetDeltaServer(const ServerAddress& server) { m_DeltaServer = server; }
    const ServerAddress& GetServer() const { return m_Server; }
    const ServerAddress& GetDeltaServer() const { return m_DeltaServer; }
    // A follow-up query for a base keeps the delta's server that its delta query found.
    void SetFoundDeltaServer(const ServerAddress& server) { m_FoundDeltaServer = server; }
    // A follow-up query: its package information was given before the start.
    bool HasPackageInfo() const { return m_HasPackageInfo; }
    // After the end: the server whose answer was taken for the base package, or for the
    // queried delta package.
    const ServerAddress& GetFoundBaseServer() const { return m_FoundBaseServer; }
    const ServerAddress& GetFoundDeltaServer() const { return m_FoundDeltaServer; }

private:
    void Run();
    std::vector<std::unique_ptr<IPlugin>> CreatePlugins();
    void TakeAnswers(const std::vector<std::unique_ptr<IPlugin>>& plugins);

    ServerAddress m_Server;
    ServerAddress m_DeltaServer;
    ServerAddress m_FoundBaseServer;
    ServerAddress m_FoundDeltaServer;
    CJobPool& m_Pool;
    // Set once the job was handed to the pool: it runs once.
    std::atomic<bool> m_Submitted{false};
    bool m_HasPackageInfo = false;
    std::atomic<bool> m_Abandon{false};
    std::atomic<bool> m_Cancelled{false};
    std::atomic<bool> m_Replaced{false};
    std::atomic<bool> m_PauseRequest{false};
};

} // namespace DAZodOravazore
