#pragma once
// Serves "dummy://" addresses without a network: a query answers a canned package after a
// wait, a download or upload counts from 0 to 100 percent while honouring the job's cancel,
// pause and stop requests. Server properties "forcePresent" and "forceDelta" (exactly "true")
// make the query find a package or a delta package.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "common/logging/logger.h"
#include "plugins/iplugin.h"

namespace DAZodOravazore {

class CTransferJob;

class CDummyNetworkPlugin : public IPlugin
{
public:
    CDummyNetworkPlugin(CJob* job, const ServerAddress& server);
    // From a saved state: "serverAddress" and the required "forcePresent".
    CDummyNetworkPlugin(CJob* job, const boost::property_tree::wptree& state);
    ~CDummyNetworkPlugin() override;

    void StartQuery() override;
    void StartDownload() override;
    void StartUpload() override;
    PackageInfo GetPackageInfo() override { return m_PackageInfo; }
    // Adds "remoteAddress" (the server address) and "forcePresent".
    boost::property_tree::wptree SaveState() override;

    // The query's wait (3 s) and the wait between transfer steps (100 ms), process-wide; tests
    // shorten them.
    static void SetDelays(std::chrono::milliseconds query, std::chrono::milliseconds step);

private:
    void ThreadMain();
    void Query();
    void Transfer(CTransferJob& job, bool upload);

    LoggerHandle m_Logger;
    std::thread m_Thread;
    bool m_ForcePresent = false;
    bool m_ForceDelta = false;
    std::int32_t m_DownloadTime = 0;
};

} // namespace DAZodOravazore
