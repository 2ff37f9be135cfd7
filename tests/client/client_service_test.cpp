// The client against the real service program, started as the service manager would start
// it, with its own registry file, configuration folder and IPC folder.
#ifdef HV_WAYFAREL_PATH

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/protocol/queues.h"
#include "tests/client/client_test_support.h"
#include "tests/packagedownloadservice/mq_conditionattack.h"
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

// A member of the group flips the internal lock of the service queue's receive condition,
// having marked a receiver as blocked on it, while the client sends requests: the library's
// request calls wake the service without that condition and never freeze.
TEST_F(ClientAndService, RequestCallsAreNotFrozenByAMemberRacingTheServiceQueuesCondition)
{
    auto service = StartService();
    auto client = m_Events.MakeClient();
    client->Connect();
    ASSERT_TRUE(m_Events.WaitForCount(1));
    const std::string queue = (m_Folder.Path() / DAZodOravazore::kServerQueueName).string();
    const pid_t member = ::fork();
    if (member == 0) {
        // Ended by the alarm's default action after five seconds (no thread after fork).
        ::alarm(5);
        MappedQueueFile file(queue);
        const std::atomic<bool> never{false};
        if (condition_attack::MarkBlocked(file, false)) {
            condition_attack::TakeInternalLock(file, false, true, never);
        }
        ::_exit(0);
    }
    // Detached: a frozen call could never be joined.
    auto sent = std::make_shared<std::atomic<int>>(0);
    std::thread([client = client.get(), events = &m_Events, sent] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (*sent < 3000 && std::chrono::steady_clock::now() < end) {
            const std::size_t answered = events->Count();
            client->QueryServerVersion();
            ++*sent;
            events->WaitForCount(answered + 1, std::chrono::seconds(1));
        }
        *sent = -*sent;
    }).detach();
    const bool finished = WaitUntil([&] { return sent->load() < 0; }, std::chrono::seconds(12));
    ::waitpid(member, nullptr, 0);
    if (!finished) {
        ADD_FAILURE() << "a request call froze after " << sent->load() << " calls";
        std::_Exit(1); // the frozen thread uses the client: nothing can be cleaned up
    }
    EXPECT_GT(-sent->load(), 100);
    EXPECT_TRUE(m_Events.WaitForCount(static_cast<std::size_t>(-sent->load()) + 1)); // all answered
    client->Disconnect();
    EXPECT_TRUE(WIFEXITED(service->Stop()));
}

#endif // HV_WAYFAREL_PATH
