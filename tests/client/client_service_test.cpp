// The client against the real service program, started as the service manager would start
// it, with its own registry file, configuration folder and IPC folder.
#ifdef HV_WAYFAREL_PATH

#include <fstream>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "tests/client/client_test_support.h"
#include "tests/packagedownloadservice/mq_testfolder.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

using namespace clienttest;
namespace fs = boost::filesystem;

namespace {

class ClientAndService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const fs::path root = m_Scratch.path();
        for (const char* folder : {"maps", "config", "logs", "temp", "jobs"}) {
            fs::create_directories(root / folder);
        }
        std::ofstream(ConfigFile().string())
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            << "<configuration version=\"1\">\n"
            << "  <servers>\n"
            << "    <server><name>Simulated</name><url>dummy://localhost</url></server>\n"
            << "  </servers>\n"
            << "  <directories>\n"
            << "    <tempfolder>" << (root / "temp").string() << "</tempfolder>\n"
            << "    <persistedjobsfolder>" << (root / "jobs").string() << "</persistedjobsfolder>\n"
            << "  </directories>\n"
            << "</configuration>\n";
        std::ofstream((root / "machine.ini").string())
            << "[SOFTWARE\\Brannoc Games\\Configuration\\4.1]\n"
            << "IPCFolder=REG_SZ:" << m_Folder.Path().string() << "\n"
            << "MapPackagePath=REG_SZ:" << (root / "maps").string() << "\n";
    }

    fs::path ConfigFile() const { return m_Scratch.path() / "config" / "config.xml"; }

    std::unique_ptr<ServiceProcess> StartService()
    {
        const fs::path root = m_Scratch.path();
        auto service = std::make_unique<ServiceProcess>(
            std::vector<std::string>{HV_WAYFAREL_PATH, "--logpath", (root / "logs").string(),
                                     "--configpath", (root / "config").string(), "--loglevel",
                                     "TRACE"},
            std::vector<std::pair<std::string, std::string>>{
                {"HV_REGISTRY_HKLM", (root / "machine.ini").string()},
                {"HV_REGISTRY_HKCU", (root / "user.ini").string()}});
        EXPECT_TRUE(service->WaitReady());
        return service;
    }

    ScratchFolder m_Scratch;
    ScopedIPCFolder m_Folder;
    ScopedCapturingLog m_Log;
    ClientEvents m_Events;
};

} // namespace

TEST_F(ClientAndService, VersionStatisticsConfigurationAndSubscriptions)
{
    auto service = StartService();
    auto client = m_Events.MakeClient();
    client->Connect();
    ASSERT_TRUE(m_Events.WaitForCount(1));
    ASSERT_EQ(m_Events.versions.size(), 1u);
    EXPECT_FALSE(m_Events.versions[0].m_Version.empty());
    EXPECT_NE(m_Events.versions[0].m_Version, "<uninitialized>");

    client->QueryServerStats();
    client->QueryServerConfigurationFilePath();
    ASSERT_TRUE(m_Events.WaitForCount(3));
    ASSERT_EQ(m_Events.statistics.size(), 1u);
    EXPECT_EQ(m_Events.statistics[0].m_DownloadedPackages, 0u);
    EXPECT_EQ(m_Events.statistics[0].m_ActiveDownloads, 0);
    EXPECT_EQ(m_Events.statistics[0].m_ActiveUploads, 0);
    ASSERT_EQ(m_Events.configs.size(), 1u);
    EXPECT_EQ(m_Events.configs[0].m_ConfigurationPath.string(), ConfigFile().string());

    client->SubscribeToDownloads();
    client->UnsubscribeFromDownloads();
    client->QueryServerVersion();
    ASSERT_TRUE(m_Events.WaitForCount(4));
    EXPECT_TRUE(client->IsConnected());

    client->Disconnect();
    EXPECT_FALSE(client->IsConnected());
    m_Log.log().Clear();
    client->Disconnect();
    EXPECT_TRUE(m_Log->Contains("Message queue was already removed."));
    EXPECT_TRUE(WIFEXITED(service->Stop()));
}

TEST_F(ClientAndService, ReconnectAfterTheServiceRestarts)
{
    auto client = m_Events.MakeClient();
    auto service = CheckReconnectAfterRestart(*client, m_Events, [&] { return StartService(); });
    client->Disconnect();
    EXPECT_TRUE(WIFEXITED(service->Stop()));
}

#endif // HV_WAYFAREL_PATH
