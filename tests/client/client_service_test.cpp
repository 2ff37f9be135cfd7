// The client against the real service program, started as the service manager would start
// it, with its own registry file, configuration folder and IPC folder.
#ifdef HV_WAYFAREL_PATH

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/protocol/queues.h"
#include "tests/client/client_test_support.h"
#include "tests/packagedownloadservice/mq_conditionattack.h"
#include "tests/packagedownloadservice/mq_testclient.h"
#include "tests/packagedownloadservice/mq_testfolder.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

using namespace clienttest;
namespace fs = boost::filesystem;

namespace {

// One process spinning on each CPU, as long as the object lives.
class BusyLoops
{
public:
    // Forks one child per online CPU; a fork that fails (-1) is skipped and not recorded.
    BusyLoops()
    {
        const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
        for (long k = 0; k < cpus; ++k) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::alarm(600); // never outlives a test that died
                // The counter is volatile so the loop keeps the CPU busy and is not optimised
                // away.
                for (volatile unsigned long spin = 0;; spin = spin + 1) {
                }
            }
            if (pid > 0) {
                m_Pids.push_back(pid);
            }
        }
    }
    ~BusyLoops()
    {
        // Each child is killed and then reaped, so none is left behind as a zombie.
        for (const pid_t pid : m_Pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // Each object kills the pids it holds when destroyed, so a copy would kill and reap the same
    // children twice.
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> m_Pids;
};

class ClientAndService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The service's maps, configuration, logs, temp and jobs folders are all made inside the
        // scratch folder.
        const fs::path root = m_Scratch.path();
        for (const char* folder : {"maps", "config", "logs", "temp", "jobs"}) {
            fs::create_directories(root / folder);
        }
        // A configuration with one server entry whose temp and persisted-jobs folders lie under
        // the scratch folder.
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
        // Registry values for the service, handed over through HV_REGISTRY_HKLM. IPCFolder points
        // at this test's folder, so the service's queue appears where the client looks for it.
        std::ofstream((root / "machine.ini").string())
            << "[SOFTWARE\\Brannoc Games\\Configuration\\4.1]\n"
            << "IPCFolder=REG_SZ:" << m_Folder.Path().string() << "\n"
            << "MapPackagePath=REG_SZ:" << (root / "maps").string() << "\n";
    }

    fs::path ConfigFile() const { return m_Scratch.path() / "config" / "config.xml"; }

    // Everything the service has logged so far.
    std::string ServiceLog() const
    {
        std::string text;
        // Appends every file found in the logs folder, in directory order.
        for (const auto& entry : fs::directory_iterator(m_Scratch.path() / "logs")) {
            std::ifstream file(entry.path().string());
            text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        return text;
    }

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
        // A service that never gets ready is recorded as a failure, but the process is still
        // returned so the test can stop it.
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
    // The first event is the answer to the version query that Connect sends.
    ASSERT_TRUE(m_Events.WaitForCount(1));
    ASSERT_EQ(m_Events.versions.size(), 1u);
    EXPECT_FALSE(m_Events.versions[0].m_Version.empty());
    // The version must be a real one, not the placeholder text.
    EXPECT_NE(m_Events.versions[0].m_Version, "<uninitialized>");

    client->QueryServerStats();
    client->QueryServerConfigurationFilePath();
    ASSERT_TRUE(m_Events.WaitForCount(3));
    ASSERT_EQ(m_Events.statistics.size(), 1u);
    EXPECT_EQ(m_Events.statistics[0].m_DownloadedPackages, 0u);
    EXPECT_EQ(m_Events.statistics[0].m_ActiveDownloads, 0);
    EXPECT_EQ(m_Events.statistics[0].m_ActiveUploads, 0);
    ASSERT_EQ(m_Events.configs.size(), 1u);
    // The path the service reports is the configuration file passed through --configpath.
    EXPECT_EQ(m_Events.configs[0].m_ConfigurationPath.string(), ConfigFile().string());

    client->SubscribeToDownloads();
    client->UnsubscribeFromDownloads();
    client->QueryServerVersion();
    ASSERT_TRUE(m_Events.WaitForCount(4));
    EXPECT_TRUE(client->IsConnected());

    client->Disconnect();
    EXPECT_FALSE(client->IsConnected());
    m_Log.log().Clear();
    // A second Disconnect finds the reply queue already removed and logs it.
    client->Disconnect();
    EXPECT_TRUE(m_Log->Contains("Message queue was already removed."));
    // The service must end by exiting rather than by a signal.
    EXPECT_TRUE(WIFEXITED(service->Stop()));
}

TEST_F(ClientAndService, ReconnectAfterTheServiceRestarts)
{
    auto client = m_Events.MakeClient();
    // The helper is given a way to start the service, so it can start it again after stopping it.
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
    // The path of the service's queue file inside this test's IPC folder.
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
    // Captures raw pointers plus a shared counter; because the thread is detached, the counter is
    // shared so it stays alive even if the test returns first.
    std::thread([client = client.get(), events = &m_Events, sent] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        // Runs for at most 4 s or 3000 calls, and gives each call up to 1 s for its answer before
        // making the next.
        while (*sent < 3000 && std::chrono::steady_clock::now() < end) {
            const std::size_t answered = events->Count();
            client->QueryServerVersion();
            ++*sent;
            events->WaitForCount(answered + 1, std::chrono::seconds(1));
        }
        *sent = -*sent;
    }).detach();
    // 12 s leaves room beyond the thread's 4-s loop and the last 1-s wait.
    const bool finished = WaitUntil([&] { return sent->load() < 0; }, std::chrono::seconds(12));
    ::waitpid(member, nullptr, 0);
    if (!finished) {
        ADD_FAILURE() << "a request call froze after " << sent->load() << " calls";
        std::_Exit(1); // the frozen thread uses the client: nothing can be cleaned up
    }
    // More than 100 calls in 4 s shows the calls kept going rather than stalling behind the
    // condition.
    EXPECT_GT(-sent->load(), 100);
    // One answer per call, plus the one to Connect's version query.
    EXPECT_TRUE(m_Events.WaitForCount(static_cast<std::size_t>(-sent->load()) + 1)); // all answered
    client->Disconnect();
    EXPECT_TRUE(WIFEXITED(service->Stop()));
}

// Plain message-queue-library clients and clients of this library, all at once, while one busy
// loop per CPU runs: every request is answered, each answer arrives once, and no client is
// dropped (a late wake-up of a library-blocked receiver is no reason to).
TEST_F(ClientAndService, ManyPlainAndLibraryClientsUnderLoadGetEveryAnswerOnce)
{
    constexpr int kPlainClients = 50;
    constexpr int kLibraryClients = 5;
    constexpr int kRoundTrips = 2000;
    auto service = StartService();
    const BusyLoops load;

    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int k = 0; k < kPlainClients; ++k) {
        clients.emplace_back([k, &failures] {
            // A distinct number per thread gives each plain client its own queue name.
            TestClient client(DAZodOravazore::FormatClientQueueName(93000000 + k));
            const Bytes request =
                client.Request(DAZodOravazore::ServerMessageType::QueryServerVersion, 20);
            for (int trip = 0; trip < kRoundTrips; ++trip) {
                client.Send(request);
                const auto reply = client.Receive(120000);
                // Any missing reply, or one of another size or type byte, counts as a failure and
                // ends this client.
                if (!reply || reply->size() != 168 || (*reply)[4] != 5) {
                    ++failures;
                    return;
                }
            }
            // Nothing more comes: no answer was sent twice.
            if (client.Receive(200)) {
                ++failures;
            }
        });
    }
    // Events are held through unique_ptr so the references given to the threads stay valid while
    // the vector grows; the threads are joined before the vector is destroyed.
    std::vector<std::unique_ptr<ClientEvents>> events;
    for (int k = 0; k < kLibraryClients; ++k) {
        events.push_back(std::make_unique<ClientEvents>());
        clients.emplace_back([&failures, &events = *events.back()] {
            auto client = events.MakeClient();
            client->Connect();
            // The trip count runs to kRoundTrips inclusive. Trip 0 waits for the answer to
            // Connect's query, then sends query 1. Trip 2000 waits for 2001 events and sends
            // nothing.
            for (std::size_t trip = 0; trip <= kRoundTrips; ++trip) {
                if (!events.WaitForCount(trip + 1, std::chrono::seconds(120))) {
                    ++failures;
                    return;
                }
                if (trip < kRoundTrips) {
                    client->QueryServerVersion();
                }
            }
            // A 2002nd event within 200 ms would be an answer delivered twice.
            if (events.WaitForCount(kRoundTrips + 2, std::chrono::milliseconds(200)) ||
                !client->IsConnected()) {
                ++failures;
            }
            client->Disconnect();
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    EXPECT_EQ(failures, 0);
    // The service logs " removed: " when it drops a client, so that text must not appear.
    EXPECT_EQ(ServiceLog().find(" removed: "), std::string::npos) << ServiceLog();
    EXPECT_TRUE(WIFEXITED(service->Stop()));
}

#endif // HV_WAYFAREL_PATH
