// Hostile and careless local clients against the real service program: whatever they do to
// the queues, the service neither crashes nor freezes, keeps answering an honest client,
// keeps its log bounded and stops cleanly with its saved-jobs file.
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <functional>
#include <random>
#include <thread>

#include <boost/uuid/random_generator.hpp>

#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"
#include "tests/packagedownloadservice/mq_queuetamper.h"
#include "tests/packagedownloadservice/mq_testclient.h"
#include "tests/packagedownloadservice/wayfarel_queue_fixture.h"
#include "tests/support/file_inode.h"
#include "tests/support/forked_check.h"
#include "tests/support/tmpfs_mount.h"

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using Type = DAZodOravazore::ServerMessageType;

namespace {

std::uintmax_t SizeOf(const fs::path& path)
{
    boost::system::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : size;
}

// A folder mounted over, which not even root can remove while the mount lasts.
std::unique_ptr<TmpfsMount> UnremovableFolder(const fs::path& folder)
{
    fs::create_directories(folder);
    return std::make_unique<TmpfsMount>(folder, "size=1m");
}

// A client queue that no process reads, named like a client's.
std::unique_ptr<TestClient> Victim(int number)
{
    return std::make_unique<TestClient>(DAZodOravazore::FormatClientQueueName(90000000 + number));
}

class WayfarelHostile : public WayfarelQueueFixture
{
public:
    void TearDown() override
    {
        for (const pid_t pid : m_Holders) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // An honest client in a process of its own asks for the version; true when the answer
    // came within five seconds. The process is killed when it takes longer.
    bool HonestVersionAnswered()
    {
        return InChildWithin(
            [] {
                TestClient client(DAZodOravazore::FormatClientQueueName(::getpid()));
                return client.RoundTrip();
            },
            8s);
    }

    // Runs `attack` on the request queue; true when the service then made the queue afresh
    // within ten seconds. The old file is held open meanwhile, so that the new one cannot
    // take its inode number.
    bool RequestQueueRenewedAfter(const std::function<void()>& attack)
    {
        const hv::platform::UniqueFd old(::open(RequestQueue().c_str(), O_RDONLY | O_CLOEXEC));
        struct stat held
        {
        };
        if (!old || ::fstat(old.get(), &held) != 0) {
            return false;
        }
        attack();
        // Renewed once a new file stands there and the service has built its queue in it.
        return WaitUntil(
            [&] {
                const ino_t now = InodeOf(RequestQueue());
                return now != 0 && now != held.st_ino && Initialised(RequestQueue());
            },
            10s);
    }

    // A download that runs for about twenty seconds, reporting progress to a client queue
    // nobody reads; true once it transfers.
    bool StartDownload()
    {
        m_Downloader = Victim(0);
        Bytes request = m_Downloader->Request(Type::DownloadPackage, 3300);
        const auto uid = boost::uuids::random_generator()();
        std::memcpy(request.data() + 20, uid.data, 16);
        // A simulated server that holds every package: the server address at 36 and its
        // first property (a key of 16 and a value of 40 UTF-16 units) at 1060.
        const auto put = [&](std::size_t at, const std::string& text) {
            for (std::size_t i = 0; i < text.size(); ++i) {
                request[at + 2 * i] = static_cast<std::uint8_t>(text[i]);
            }
        };
        put(36, "dummy://localhost");
        put(1060, "forcePresent");
        put(1060 + 32, "true");
        m_Downloader->Send(request);
        for (auto reply = m_Downloader->Receive(10000); reply;
             reply = m_Downloader->Receive(10000)) {
            if (reply->size() == 560 && (*reply)[4] == 2 && (*reply)[24] == 3) {
                return true;
            }
        }
        return false;
    }

    void ExpectStopsCleanly(ChildProcess& service) const
    {
        service.Signal(SIGTERM);
        EXPECT_EQ(service.Wait(30s), std::optional<int>(0)) << Output();
        EXPECT_TRUE(fs::exists(SavedJobs()));
    }

    // Stopped lock holders, killed at the end.
    std::vector<pid_t> m_Holders;
    std::unique_ptr<TestClient> m_Downloader;
};

struct HostileCase
{
    const char* name;
    std::function<void(WayfarelHostile&)> attack;
};

void RewriteHeader(const std::string& path)
{
    MappedQueueFile file(path);
    ASSERT_TRUE(file.Ok());
    file.Put<std::uint64_t>(QueueFileField::kCount, 1000);
    file.Put<std::uint64_t>(QueueFileField::kFirst, 123456789);
    for (std::size_t entry = 0; entry < 25; ++entry) {
        file.Put<std::int64_t>(QueueFileField::kIndex + 8 * entry,
                               -0x100000 * static_cast<std::int64_t>(entry + 1));
    }
}

void HoldRequestQueueLock(WayfarelHostile& f, bool stop)
{
    ASSERT_TRUE(f.RequestQueueRenewedAfter([&] {
        const pid_t holder = HoldQueueLock(f.RequestQueue().string(), stop);
        ASSERT_GT(holder, 0);
        if (stop) {
            f.m_Holders.push_back(holder);
        }
    }));
}

void HoldReplyQueueLock(bool stop, std::vector<pid_t>& holders)
{
    auto victim = Victim(3);
    TestClient::SendToServer(victim->Request(Type::SubscribeToDownloads, 20));
    const pid_t holder =
        HoldQueueLock((fs::path(hv::platform::SharedDirectory()) / victim->Name()).string(), stop);
    ASSERT_GT(holder, 0);
    if (stop) {
        holders.push_back(holder);
    }
    TestClient::SendToServer(victim->Request(Type::QueryServerVersion, 20));
    TestClient::SendToServer(victim->Request(Type::QueryServerStats, 20));
}

const HostileCase kCases[] = {
    {"OversizedLengthFieldInTheRequestQueue",
     [](WayfarelHostile& f) {
         for (const std::uint64_t length : {std::uint64_t{10241}, std::uint64_t{1} << 40}) {
             ASSERT_TRUE(f.RequestQueueRenewedAfter([&] {
                 MappedQueueFile(f.RequestQueue().string())
                     .InjectLength(length, std::string("\x02\0\0\0\x08", 5));
             })) << length;
         }
     }},
    {"ReplyQueueHeaderRewrittenBeforeItsFirstReply",
     [](WayfarelHostile&) {
         auto victim = Victim(1);
         RewriteHeader((fs::path(hv::platform::SharedDirectory()) / victim->Name()).string());
         TestClient::SendToServer(victim->Request(Type::QueryServerVersion, 20));
         TestClient::SendToServer(victim->Request(Type::SubscribeToDownloads, 20));
     }},
    {"ReplyQueueHeaderRewrittenAfterItsFirstReply",
     [](WayfarelHostile&) {
         auto victim = Victim(2);
         ASSERT_TRUE(victim->RoundTrip());
         TestClient::SendToServer(victim->Request(Type::SubscribeToDownloads, 20));
         RewriteHeader((fs::path(hv::platform::SharedDirectory()) / victim->Name()).string());
         for (const Type type : {Type::QueryServerVersion, Type::QueryServerStats,
                                 Type::QueryServerConfigurationFilePath}) {
             TestClient::SendToServer(victim->Request(type, 20));
         }
     }},
    {"ReplyQueueLockHeldByAStoppedProcess",
     [](WayfarelHostile& f) { HoldReplyQueueLock(true, f.m_Holders); }},
    {"ReplyQueueLockHeldByAnEndedProcess",
     [](WayfarelHostile& f) { HoldReplyQueueLock(false, f.m_Holders); }},
    {"RequestQueueLockHeldByAStoppedProcess",
     [](WayfarelHostile& f) { HoldRequestQueueLock(f, true); }},
    {"RequestQueueLockHeldByAnEndedProcess",
     [](WayfarelHostile& f) { HoldRequestQueueLock(f, false); }},
    {"RequestQueueHeaderCorrupted",
     [](WayfarelHostile& f) {
         ASSERT_TRUE(f.RequestQueueRenewedAfter([&] {
             MappedQueueFile file(f.RequestQueue().string());
             ASSERT_TRUE(file.Ok());
             file.Put<std::uint64_t>(QueueFileField::kFirst, 77);
             file.Put<std::uint64_t>(QueueFileField::kCount, 3);
         }));
     }},
    {"RandomBytesOverTheWholeRequestQueue",
     [](WayfarelHostile& f) {
         ASSERT_TRUE(f.RequestQueueRenewedAfter([&] {
             MappedQueueFile file(f.RequestQueue().string());
             ASSERT_TRUE(file.Ok());
             std::mt19937_64 random(20261212);
             for (std::size_t at = 0; at + 8 <= file.Size(); at += 8) {
                 file.Put<std::uint64_t>(at, random());
             }
         }));
     }},
    {"StopMessageAndNegativeVersionsFromAClient",
     [](WayfarelHostile&) {
         auto victim = Victim(4);
         TestClient::SendToServer(victim->Request(Type::StopListener, 20), 10);
         TestClient::SendToServer(victim->Request(Type::StopListener, 20, -1), 10);
         TestClient::SendToServer(victim->Request(Type::QueryServerVersion, 20, -2));
         TestClient::SendToServer(victim->Request(Type::StopListener, 20));
     }},
    {"FiftyClientsSubscribeAndVanish",
     [](WayfarelHostile& f) {
         for (int i = 0; i < 50; ++i) {
             auto victim = Victim(100 + i);
             victim->Send(victim->Request(Type::SubscribeToDownloads, 20));
             // Destroyed at once: the queue is gone before its subscription is handled.
         }
         boost::uuids::random_generator generate;
         for (int round = 0; round < 3; ++round) {
             auto asker = Victim(99);
             asker->Send(asker->UuidRequest(Type::QueryPackage, generate()));
             ASSERT_TRUE(asker->RoundTrip());
         }
         ASSERT_TRUE(f.HonestVersionAnswered());
     }},
};

class WayfarelHostileCase : public WayfarelHostile, public testing::WithParamInterface<HostileCase>
{
};

} // namespace

TEST_P(WayfarelHostileCase, ServiceKeepsServingAndStopsCleanly)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    ASSERT_TRUE(HonestVersionAnswered()) << Output();
    ASSERT_TRUE(StartDownload()) << Log();
    const auto logBefore = SizeOf(LogFile());

    GetParam().attack(*this);

    EXPECT_TRUE(HonestVersionAnswered());
    EXPECT_TRUE(service->Running());
    ExpectStopsCleanly(*service);
    // Stopped, the service has written all of its log (a thread of its own writes it): the
    // attack added little more than the lines of the stop.
    EXPECT_LT(SizeOf(LogFile()), logBefore + 64 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Attacks, WayfarelHostileCase, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(WayfarelHostile, AFolderInPlaceOfTheRequestQueueIsReportedAndRetried)
{
    // A mount point: a folder that the service cannot remove.
    auto mount = UnremovableFolder(RequestQueue());
    if (!mount->Mounted()) {
        GTEST_SKIP() << "mounting needs root";
    }
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = Start(notify);
    ASSERT_TRUE(notify.WaitFor("Message queue cannot be made", 20s)) << Output();
    mount.reset();
    ASSERT_TRUE(WaitUntil([&] { return fs::is_regular_file(RequestQueue()); }, 10s));
    EXPECT_TRUE(HonestVersionAnswered());
    ASSERT_TRUE(StartDownload());
    ExpectStopsCleanly(*service);
    EXPECT_NE(Log().find("ERROR: Message queue cannot be made"), std::string::npos);
}

// The status text shows the state and the queue failure together, whichever changed last.
TEST_F(WayfarelHostile, StatusTextKeepsTheStateAndTheQueueFailure)
{
    auto mount = UnremovableFolder(RequestQueue());
    if (!mount->Mounted()) {
        GTEST_SKIP() << "mounting needs root";
    }
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = Start(notify);
    ASSERT_TRUE(notify.WaitFor("Message queue cannot be made", 20s)) << Output();
    const std::string failure = notify.LastStatus().substr(notify.LastStatus().find(';'));
    EXPECT_EQ(notify.LastStatus(), "running" + failure);

    // Paused while the queue cannot be made: both are shown.
    service->Signal(SIGUSR1);
    ASSERT_TRUE(notify.WaitFor("STATUS=paused", 10s));
    notify.ReadFor(500ms);
    EXPECT_EQ(notify.LastStatus(), "paused" + failure);

    // The queue is made again while paused: the service still says paused.
    mount.reset();
    ASSERT_TRUE(WaitUntil([&] { return Initialised(RequestQueue()); }, 10s));
    EXPECT_TRUE(HonestVersionAnswered());
    notify.ReadFor(500ms);
    EXPECT_EQ(notify.LastStatus(), "paused");

    service->Signal(SIGUSR2);
    ASSERT_TRUE(notify.WaitFor("STATUS=running", 10s, 2));
    notify.ReadFor(500ms);
    EXPECT_EQ(notify.LastStatus(), "running");
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(30s), std::optional<int>(0)) << Output();
    notify.ReadFor(200ms);
    EXPECT_EQ(notify.LastStatus(), "stopped");
}
