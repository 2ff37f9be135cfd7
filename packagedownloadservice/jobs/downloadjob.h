#pragma once
// Fetches one package archive from one server into the service's temporary folder through
// one download plug-in, relays its progress under the package's name and turns its end into
// a job result and a DownloadResultCode. A download stopped for saving keeps its archive and
// its plug-in's state and is rebuilt from its saved entry at the next start.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <boost/property_tree/ptree.hpp>

#include "packagedownloadservice/jobs/transferjob.h"
#include "packagedownloadservice/records/serveraddress.h"
#include "plugins/iplugin.h"
#include "plugins/pluginjobfields.h"

namespace DAZodOravazore {

class CDownloadJob : public CTransferJob, public IDownloadJobFields
{
public:
    CDownloadJob(const boost::uuids::uuid& uid, IExecutive* executive);
    // From a saved entry; throws the property tree's errors.
    CDownloadJob(const boost::property_tree::wptree& entry, IExecutive* executive);
    ~CDownloadJob() override;

    void Start() override;
    void Stop() override;
    // "JobType", "uid", "maxDownloadSpeed", "delta" (only with a delta UUID), "plugin",
    // "packageInfo".
    void SaveEntry(boost::property_tree::wptree& entry) override;
    // Plug-in thread: reports under the name and download size of the package this job
    // fetches.
    void ReportProgress(TransferNotification notification) override;

    // Set by the executive before the start.
    void SetServer(const ServerAddress& server) { m_Server = server; }
    const ServerAddress& GetServer() const { return m_Server; }
    void SetDeltaServer(ServerAddress server) { m_DeltaServer = std::move(server); }
    const ServerAddress& GetDeltaServer() const { return m_DeltaServer; }
    // The delta package to download after this base package; nil when none.
    void SetDeltaUID(const boost::uuids::uuid& uid) { m_DeltaUID = uid; }
    const boost::uuids::uuid& GetDeltaUID() const { return m_DeltaUID; }

    // The plug-in names the local archive; any thread.
    void SetLocalFile(const std::wstring& file) override;
    std::wstring GetLocalFile() const override;
    // Receive limit in bytes per second, 0 unlimited.
    std::uint64_t GetMaxDownloadSpeed() const override { return m_MaxDownloadSpeed; }
    bool IsResumed() const override { return m_Resumed; }
    // A DownloadResultCode; read after the job is Finished.
    std::int32_t GetResultCode() const { return m_ResultCode; }
    // Before the start: resumes the partial archive of an earlier download of the package, as
    // a job rebuilt from its saved entry does.
    void ResumeFrom(const boost::property_tree::wptree& pluginState);
    // After the end: a failed download whose plug-in can resume it keeps its archive; this
    // names where. Null for any other end.
    const boost::property_tree::wptree* KeptPluginState() const
    {
        return m_KeptForResume ? &m_PluginState : nullptr;
    }

private:
    void WriteEntry(boost::property_tree::wptree& entry,
                    const boost::property_tree::wptree& pluginState) override;
    // A restored download whose archive is gone while its package is installed.
    bool ArchiveGoneWithPackageInstalled();
    void Run();
    void RemoveTemporaryFiles();
    // Plug-in thread (job thread at the end): moves the resume point of a transfer that counts
    // its bytes ("totalDownloadedSize" of "totalSize") up to what its file holds, at most once a
    // second unless `now` or the file has just reached the first point's size.
    void AdvanceResumePoint(bool now);

    ServerAddress m_Server;
    ServerAddress m_DeltaServer;
    std::thread m_Thread;
    boost::uuids::uuid m_DeltaUID{};
    std::uint64_t m_MaxDownloadSpeed = 0;
    mutable std::mutex m_LocalFileMutex;
    std::wstring m_LocalFile;
    std::atomic<std::int32_t> m_ResultCode;
    bool m_Resumed = false;
    boost::property_tree::wptree m_PluginState;
    // Set by the job thread before it reports its end.
    bool m_KeptForResume = false;
    // Plug-in thread only.
    std::chrono::steady_clock::time_point m_LastAdvance{};
    std::uint64_t m_AdvancedTo = 0;
};

// The DownloadResultCode of a plug-in's failure reason; none for a reason outside the table.
std::optional<std::int32_t> DownloadResultCodeFor(PluginFailureReason reason);

} // namespace DAZodOravazore
