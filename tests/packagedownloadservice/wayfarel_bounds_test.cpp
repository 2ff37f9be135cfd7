// One member flooding the real service program: however many queries and subscriptions it
// sends, the service's threads, memory and log stay bounded and an honest client is answered.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/uuid/random_generator.hpp>

#include "packagedownloadservice/protocol/protocol.h"
#include "tests/packagedownloadservice/mq_testclient.h"
#include "tests/packagedownloadservice/wayfarel_queue_fixture.h"

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using Type = DAZodOravazore::ServerMessageType;

namespace {

// A number field of /proc/<pid>/status ("Threads", "VmRSS" in kB); -1 when unreadable.
long StatusField(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// The bytes of the log's warning and error lines: what the log level of an installation keeps.
std::size_t WarningBytes(const std::string& log)
{
    std::istringstream lines(log);
    std::size_t bytes = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("WARN") != std::string::npos || line.find("ERROR") != std::string::npos) {
            bytes += line.size() + 1;
        }
    }
    return bytes;
}

class WayfarelBounds : public WayfarelQueueFixture
{
protected:
    // Asks for the version from a client of its own; the time it took, or nothing when no
    // answer came.
    static std::optional<std::chrono::steady_clock::duration> VersionAnswerTime()
    {
        TestClient honest(DAZodOravazore::FormatClientQueueName(::getpid() % 1000000 + 1000000));
        const auto start = std::chrono::steady_clock::now();
        if (!honest.RoundTrip()) {
            return std::nullopt;
        }
        return std::chrono::steady_clock::now() - start;
    }

    void StopCleanly(ChildProcess& service)
    {
        service.Signal(SIGTERM);
        EXPECT_EQ(service.Wait(60s), std::optional<int>(0)) << Output();
    }
};

} // namespace

// 5,000 queries for distinct unknown packages (each takes the simulated server seconds): they
// run a bounded number at a time, the rest wait; an honest client is still answered at once,
// and a stop ends the waiting ones.
TEST_F(WayfarelBounds, AQueryFloodRunsInABoundedPool)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    ASSERT_TRUE(VersionAnswerTime()) << Output();
    const long fixedThreads = StatusField(service->pid(), "Threads");
    ASSERT_GT(fixedThreads, 0);
    const std::size_t warningsBefore = WarningBytes(Log());

    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        TestClient member(DAZodOravazore::FormatClientQueueName(77777777));
        boost::uuids::random_generator generate;
        for (int i = 0; i < 5000; ++i) {
            member.Send(member.UuidRequest(Type::QueryPackage, generate()));
        }
        // Every request has been handled once this answer comes.
        member.RoundTrip();
        flooding = false;
    });
    long mostThreads = 0;
    std::vector<std::chrono::steady_clock::duration> answers;
    while (flooding) {
        mostThreads = std::max(mostThreads, StatusField(service->pid(), "Threads"));
        if (answers.size() < 5) {
            const auto answer = VersionAnswerTime();
            ASSERT_TRUE(answer) << "no answer during the flood";
            answers.push_back(*answer);
        } else {
            std::this_thread::sleep_for(20ms); // paces the sampling of the thread count
        }
    }
    flood.join();
    mostThreads = std::max(mostThreads, StatusField(service->pid(), "Threads"));

    // The pool's workers and one simulated server's plug-in thread for each running query.
    const long bound = fixedThreads + 2 * 16 + 4;
    EXPECT_LE(mostThreads, bound) << "threads before the flood: " << fixedThreads;
    for (const auto answer : answers) {
        EXPECT_LT(answer, 3s);
    }
    const auto answer = VersionAnswerTime();
    ASSERT_TRUE(answer);
    EXPECT_LT(*answer, 3s);
    EXPECT_LT(WarningBytes(Log()), warningsBefore + 64 * 1024);
    // Thousands of queries still wait: the stop ends them without running them.
    StopCleanly(*service);
}

// 2,000 downloads of distinct unknown packages: their server queries run a bounded number at a
// time in a pool of their own, the rest wait; an honest client's package query is answered
// while most of them still wait.
TEST_F(WayfarelBounds, ADownloadFloodRunsInABoundedPoolOfItsOwn)
{
    constexpr int kDownloads = 2000;
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    ASSERT_TRUE(VersionAnswerTime()) << Output();
    const long fixedThreads = StatusField(service->pid(), "Threads");
    ASSERT_GT(fixedThreads, 0);

    TestClient member(DAZodOravazore::FormatClientQueueName(77777779));
    boost::uuids::random_generator generate;
    for (int i = 0; i < kDownloads; ++i) {
        Bytes request = member.Request(Type::DownloadPackage,
                                       sizeof(DAZodOravazore::DownloadPackageServerMessage));
        const boost::uuids::uuid uid = generate();
        std::memcpy(request.data() +
                        offsetof(DAZodOravazore::DownloadPackageServerMessage, packageUid),
                    uid.data, sizeof uid.data);
        member.Send(request);
    }
    // The download results, taken off the member's queue as they come.
    std::atomic<int> ended{0};
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        while (reading) {
            if (const auto reply = member.Receive(50)) {
                ended += reply->size() > 4 && (*reply)[4] == 4 ? 1 : 0;
            }
        }
    });
    TestClient honest(DAZodOravazore::FormatClientQueueName(::getpid() % 1000000 + 2000000));
    honest.Send(honest.UuidRequest(Type::QueryPackage, generate()));
    long mostThreads = 0;
    int endedWhenAnswered = -1;
    while (endedWhenAnswered < 0) {
        mostThreads = std::max(mostThreads, StatusField(service->pid(), "Threads"));
        const auto reply = honest.Receive(20);
        if (reply && reply->size() > 4 && (*reply)[4] == 1) {
            endedWhenAnswered = ended;
        }
        if (!service->Running()) {
            break;
        }
    }
    reading = false;
    reader.join();

    EXPECT_GE(endedWhenAnswered, 0) << Output();
    EXPECT_LT(endedWhenAnswered, kDownloads / 2);
    // The two pools' workers and one simulated server's plug-in thread for each running query.
    const long bound = fixedThreads + 2 * 128 + 2 * 16 + 4;
    EXPECT_LE(mostThreads, bound) << "threads before the flood: " << fixedThreads;
    // Most downloads still wait: the stop ends them without running them.
    StopCleanly(*service);
}

// Queries beyond the pool wait their turn, and every one is answered.
TEST_F(WayfarelBounds, QueriesBeyondThePoolWaitTheirTurnAndAreAllAnswered)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    TestClient member(DAZodOravazore::FormatClientQueueName(77777778));
    boost::uuids::random_generator generate;
    constexpr int kQueries = 40; // three turns of the pool
    for (int i = 0; i < kQueries; ++i) {
        member.Send(member.UuidRequest(Type::QueryPackage, generate()));
    }
    int answered = 0;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    while (answered < kQueries && std::chrono::steady_clock::now() < deadline) {
        if (const auto reply = member.Receive(1000)) {
            answered += reply->size() > 4 && (*reply)[4] == 1 ? 1 : 0;
        }
    }
    EXPECT_EQ(answered, kQueries);
    StopCleanly(*service);
}

// Subscriptions that name reply queues that do not exist are refused and leave nothing behind;
// queues of one owner beyond its bound, and a second name of a queue, are refused too.
TEST_F(WayfarelBounds, SubscriptionsNeedAnOwnQueueAndAreBounded)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    ASSERT_TRUE(VersionAnswerTime()) << Output();
    // A request naming a queue that the sender need not have.
    const auto named = [](const std::string& name) {
        Bytes bytes(20, 0);
        bytes[0] = static_cast<std::uint8_t>(DAZodOravazore::kProtocolVersion);
        bytes[4] = static_cast<std::uint8_t>(Type::SubscribeToDownloads);
        std::memcpy(bytes.data() + 5, name.data(), std::min<std::size_t>(name.size(), 11));
        return bytes;
    };
    const auto missing = [&](int number) {
        return named(DAZodOravazore::FormatClientQueueName(10000000 + number));
    };
    // Warmed up: the first refusals and their log lines are written before the count starts.
    for (int i = 0; i < 2000; ++i) {
        TestClient::SendToServer(missing(i));
    }
    TestClient prober(DAZodOravazore::FormatClientQueueName(66666666));
    ASSERT_TRUE(prober.RoundTrip());
    const long rssBefore = StatusField(service->pid(), "VmRSS");
    const std::size_t warningsBefore = WarningBytes(Log());
    for (int i = 2000; i < 102000; ++i) {
        TestClient::SendToServer(missing(i));
    }
    ASSERT_TRUE(prober.RoundTrip());
    const long rssAfter = StatusField(service->pid(), "VmRSS");
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
    // Kept as they came, the names took about 8 MB. (The sanitizers' own memory grows with
    // the requests handled, whatever is kept.)
    EXPECT_LT(rssAfter - rssBefore, 2048) << "kB before: " << rssBefore;
#else
    (void)rssAfter;
#endif
    EXPECT_NE(Log().find("refused: queue file not found"), std::string::npos);
    EXPECT_LT(WarningBytes(Log()), warningsBefore + 64 * 1024);

    // One owner's queues beyond its bound.
    std::vector<std::unique_ptr<TestClient>> queues;
    for (int i = 0; i < 70; ++i) {
        queues.push_back(
            std::make_unique<TestClient>(DAZodOravazore::FormatClientQueueName(55550000 + i)));
        queues.back()->Send(queues.back()->Request(Type::SubscribeToDownloads, 20));
    }
    ASSERT_TRUE(prober.RoundTrip());
    EXPECT_NE(Log().find(" has 64 subscribed queues"), std::string::npos) << Log().size();
    // A second name of a member's queue.
    const std::string linked = DAZodOravazore::FormatClientQueueName(44444444);
    ASSERT_EQ(
        ::link((IpcFolder() / queues.front()->Name()).c_str(), (IpcFolder() / linked).c_str()), 0);
    TestClient::SendToServer(named(linked));
    ASSERT_TRUE(prober.RoundTrip());
    EXPECT_NE(Log().find("Subscription of " + linked + " refused: it has 2 links"),
              std::string::npos);
    fs::remove(IpcFolder() / linked);
    StopCleanly(*service);
}
