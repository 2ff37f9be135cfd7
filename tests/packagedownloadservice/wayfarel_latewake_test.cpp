// The real service program with peers that are late: a wake-up helper stopped in the middle of
// a wake-up, a library sender stopped while it blocks on the full service queue, a service
// queue whose header a member breaks. Every request already in a queue is answered, every reply
// reaches its client, and a late wake-up drops no one and remakes nothing.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"
#include "platform/queue_file_layout.h"
#include "platform/unique_fd.h"
#include "tests/packagedownloadservice/mq_queuetamper.h"
#include "tests/packagedownloadservice/mq_testclient.h"
#include "tests/packagedownloadservice/process_children.h"
#include "tests/packagedownloadservice/wayfarel_queue_fixture.h"

namespace fs = boost::filesystem;
namespace wire = DAZodOravazore;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Type = wire::ServerMessageType;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr auto kPromptReply = 1500ms;
// How soon other users' plain clients are answered while a member's wake-up is held up.
constexpr auto kOtherUsersAnswer = 3s;
#else
constexpr auto kPromptReply = 500ms;
constexpr auto kOtherUsersAnswer = 1s;
#endif

// Stops the process and waits until it is stopped.
bool StopProcess(pid_t pid)
{
    ::kill(pid, SIGSTOP);
    return WaitUntil(
        [&] {
            char state = 0;
            pid_t parent = 0;
            return ReadStat(pid, state, parent) && state == 'T';
        },
        5000ms);
}

ino_t Inode(const fs::path& path)
{
    struct stat info
    {
    };
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Version answers among the next replies of `client`, each waited for at most `wait`.
int VersionAnswers(TestClient& client, int expected, int waitMilliseconds)
{
    int answers = 0;
    while (answers < expected) {
        const auto reply = client.Receive(waitMilliseconds);
        if (!reply) {
            break;
        }
        answers += reply->size() == 168 && (*reply)[4] == 5 ? 1 : 0;
    }
    return answers;
}

class WayfarelLateWake : public WayfarelQueueFixture
{
public:
    void ExpectStopsWithin5s(ChildProcess& service) const
    {
        service.Signal(SIGTERM);
        EXPECT_EQ(service.Wait(5s), std::optional<int>(0)) << Output();
    }
};

} // namespace

// The helper that wakes a client blocked in the library's receive stops for 300 ms (a
// descheduled process) during that wake-up: the reply arrives once it goes on, and every later
// reply promptly; the client is not dropped and its file not refused.
TEST_F(WayfarelLateWake, AHelperStoppedDuringAWakeUpLosesNoReplyAndDropsNoClient)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    TestClient client(wire::FormatClientQueueName(95000001));
    client.Send(client.Request(Type::SubscribeToDownloads, 20));
    ASSERT_TRUE(client.RoundTrip());
    const std::vector<pid_t> helpers = ChildrenOf(service->pid());
    ASSERT_FALSE(helpers.empty());
    for (int round = 0; round < 5; ++round) {
        std::atomic<bool> blocked{false};
        auto received = std::async(std::launch::async, [&] {
            blocked = true;
            const auto reply = client.Receive(5000);
            return std::make_pair(reply.has_value(), Clock::now());
        });
        ASSERT_TRUE(WaitUntil([&] { return blocked.load(); }, 5s));
        std::this_thread::sleep_for(50ms); // well inside its wait by now
        const bool stopped = round == 0;
        if (stopped) {
            for (const pid_t helper : helpers) {
                ASSERT_TRUE(StopProcess(helper));
            }
        }
        const auto sent = Clock::now();
        client.Send(client.Request(Type::QueryServerVersion, 20));
        if (stopped) {
            std::this_thread::sleep_for(300ms); // the helper's pause itself
            for (const pid_t helper : helpers) {
                ::kill(helper, SIGCONT);
            }
        }
        const auto [got, when] = received.get();
        EXPECT_TRUE(got) << "round " << round;
        EXPECT_LT(when - sent, (stopped ? 300ms : 0ms) + kPromptReply) << "round " << round;
    }
    ExpectStopsWithin5s(*service);
    EXPECT_EQ(Log().find(" removed: "), std::string::npos) << Log();
}

namespace {

// A child process that sends `request` the library's way to the service queue (blocking while
// it is full) and ends.
pid_t SendInChild(const Bytes& request)
{
    const pid_t sender = ::fork();
    if (sender == 0) {
        TestClient::SendToServer(request);
        ::_exit(0);
    }
    return sender;
}

// Sends `request` the library's way, waiting at most 5 s for room.
bool SendWithin5s(const Bytes& request)
{
    const auto queue = hv::platform::OpenQueue(wire::kServerQueueName, wire::kServerQueueMessages,
                                               wire::kServerQueueMessageSize);
    return queue->timed_send(request.data(), request.size(), 0,
                             boost::posix_time::microsec_clock::universal_time() +
                                 boost::posix_time::seconds(5));
}

// Child processes that are killed and reaped when a test ends early; reaped ones are -1.
struct Senders
{
    std::vector<pid_t> pids;
    ~Senders()
    {
        for (const pid_t pid : pids) {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    }
};

std::uint64_t BlockedSenders(const fs::path& queue)
{
    MappedQueueFile file(queue.string());
    return file.Ok()
               ? file.Get<std::uint64_t>(hv::platform::queue_file_layout::kBlockedSendersField)
               : 0;
}

} // namespace

// The service queue is full and a library sender blocked in send() on it is stopped (Ctrl-Z),
// and then, once it is full again, another sender blocks behind it (its wake-up then waits in
// the C library for the stopped one): every request already queued is answered, the senders'
// too once the stopped one goes on, and the queue stays the same file throughout.
TEST_F(WayfarelLateWake, AStoppedSenderOnTheFullServiceQueueCostsNoRequest)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    const ino_t queueFile = Inode(RequestQueue());
    constexpr int kClients = 5;
    constexpr int kEach = static_cast<int>(wire::kServerQueueMessages) / kClients;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int k = 0; k < kClients; ++k) {
        clients.push_back(std::make_unique<TestClient>(wire::FormatClientQueueName(95100001 + k)));
    }
    TestClient late(wire::FormatClientQueueName(95100099));
    Senders children;
    std::vector<pid_t>& senders = children.pids;
    for (int phase = 0; phase < 2; ++phase) {
        ASSERT_TRUE(StopProcess(service->pid()));
        for (std::size_t k = 0; k < wire::kServerQueueMessages; ++k) {
            ASSERT_TRUE(SendWithin5s(clients[k % kClients]->Request(Type::QueryServerVersion, 20)));
        }
        senders.push_back(SendInChild(late.Request(Type::QueryServerVersion, 20)));
        ASSERT_GT(senders.back(), 0);
        EXPECT_TRUE(
            WaitUntil([&] { return BlockedSenders(RequestQueue()) == senders.size(); }, 5s));
        if (phase == 0) {
            EXPECT_TRUE(StopProcess(senders.back()));
        }
        service->Signal(SIGCONT);
        for (auto& client : clients) {
            EXPECT_EQ(VersionAnswers(*client, kEach, 10000), kEach) << "phase " << phase;
        }
        EXPECT_EQ(Inode(RequestQueue()), queueFile);
    }
    ::kill(senders.front(), SIGCONT);
    EXPECT_EQ(VersionAnswers(late, 2, 10000), 2);
    for (pid_t& sender : senders) {
        EXPECT_TRUE(WaitUntil([&] { return ::waitpid(sender, nullptr, WNOHANG) == sender; }, 10s));
        sender = -1;
    }
    EXPECT_EQ(Inode(RequestQueue()), queueFile);
    ExpectStopsWithin5s(*service);
    EXPECT_EQ(Log().find("made afresh"), std::string::npos) << Log();
}

// A member breaks the header of the service queue while requests wait in it: the service
// makes the queue afresh and answers the requests still readable in the old one.
TEST_F(WayfarelLateWake, RequestsInABrokenServiceQueueAreAnswered)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    TestClient client(wire::FormatClientQueueName(95200001));
    ASSERT_TRUE(StopProcess(service->pid()));
    constexpr int kRequests = 5;
    for (int k = 0; k < kRequests; ++k) {
        client.Send(client.Request(Type::QueryServerVersion, 20));
    }
    {
        MappedQueueFile file(RequestQueue().string());
        ASSERT_TRUE(file.Ok());
        file.Put<std::uint64_t>(QueueFileField::kMaxMessages, wire::kServerQueueMessages - 1);
    }
    service->Signal(SIGCONT);
    EXPECT_EQ(VersionAnswers(client, kRequests, 10000), kRequests);
    ExpectStopsWithin5s(*service);
    EXPECT_NE(Log().find("Message queue broken (queue header out of shape): made afresh"),
              std::string::npos)
        << Log();
}

namespace {

// A process that receives the library's way from the client queue `name`, blocking without a
// limit, and writes one byte to `report` per message.
pid_t ReceiveInChild(const std::string& name, int report)
{
    const pid_t receiver = ::fork();
    if (receiver == 0) {
        const auto queue = hv::platform::OpenQueue(name, wire::kClientQueueMessages,
                                                   wire::kClientQueueMessageSize);
        std::vector<std::uint8_t> buffer(wire::kClientQueueMessageSize);
        for (;;) {
            std::size_t size = 0;
            unsigned int priority = 0;
            queue->receive(buffer.data(), buffer.size(), size, priority);
            const char got = 1;
            if (::write(report, &got, 1) != 1) {
                ::_exit(0);
            }
        }
    }
    return receiver;
}

// Counts the bytes that come through `report` until `expected` came or `wait` passed.
int Reported(int report, int expected, std::chrono::milliseconds wait)
{
    int got = 0;
    const auto deadline = Clock::now() + wait;
    while (got < expected && Clock::now() < deadline) {
        pollfd ready{report, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0))) > 0) {
            char bytes[64];
            const ssize_t read = ::read(report, bytes, sizeof bytes);
            got += read > 0 ? static_cast<int>(read) : 0;
        }
    }
    return got;
}

std::uint64_t BlockedReceivers(const std::string& name)
{
    MappedQueueFile file((fs::path(hv::platform::SharedDirectory()) / name).string());
    return file.Ok()
               ? file.Get<std::uint64_t>(hv::platform::queue_file_layout::kBlockedReceiversField)
               : 0;
}

} // namespace

// A reply queue of another user read by two library receivers, one of them stopped for 40 s
// inside its wait (Ctrl-Z): the wake-up the stopped one holds up costs time only. Meanwhile
// this user's plain clients have their answers within a second (three under ThreadSanitizer,
// which slows every process of the exchange); once it goes on, every later
// answer arrives and a send into that queue returns.
TEST_F(WayfarelLateWake, AReceiverStoppedFortySecondsCostsOnlyTime)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a queue of another user needs root";
    }
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    TestClient stuck(wire::FormatClientQueueName(96000001));
    const fs::path stuckPath = fs::path(hv::platform::SharedDirectory()) / stuck.Name();
    ASSERT_EQ(::chown(stuckPath.c_str(), 65534, 65534), 0);
    int reportEnds[2];
    ASSERT_EQ(::pipe2(reportEnds, O_CLOEXEC), 0);
    const hv::platform::UniqueFd report(reportEnds[0]);
    Senders receivers;
    receivers.pids.push_back(ReceiveInChild(stuck.Name(), reportEnds[1]));
    receivers.pids.push_back(ReceiveInChild(stuck.Name(), reportEnds[1]));
    ::close(reportEnds[1]);
    ASSERT_TRUE(WaitUntil([&] { return BlockedReceivers(stuck.Name()) == 2; }, 20s));
    ASSERT_TRUE(StopProcess(receivers.pids[0]));
    int sent = 0;
    const auto ask = [&] {
        stuck.Send(stuck.Request(Type::QueryServerVersion, 20));
        ++sent;
    };
    TestClient plain(wire::FormatClientQueueName(96000002));
    const auto stopped = Clock::now();
    Clock::duration slowest{};
    int answered = 0;
    while (Clock::now() - stopped < 40s) {
        ask();
        const auto before = Clock::now();
        answered += plain.RoundTrip() ? 1 : 0;
        slowest = std::max(slowest, Clock::now() - before);
        std::this_thread::sleep_for(100ms); // paces the plain client as a user would
    }
    EXPECT_LT(slowest, kOtherUsersAnswer);
    EXPECT_GT(answered, 100);
    ::kill(receivers.pids[0], SIGCONT);
    for (int k = 0; k < 5; ++k) {
        ask();
    }
    EXPECT_EQ(Reported(report.get(), sent, 30s), sent);
    const std::uint8_t byte = 0;
    EXPECT_TRUE(stuck.Queue().timed_send(&byte, 1, 0,
                                         boost::posix_time::microsec_clock::universal_time() +
                                             boost::posix_time::seconds(5)));
    EXPECT_EQ(Reported(report.get(), 1, 10s), 1);
    EXPECT_TRUE(plain.RoundTrip());
    ExpectStopsWithin5s(*service);
}
