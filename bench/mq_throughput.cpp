// Message-queue throughput. Version request/reply round trips through the real service
// program, by three kinds of client: a bare client that sends and waits the bounded way (as
// the client library does inside), the project's client library itself
// (CPackageDownloadClient, answers through its receiver thread and callback), and a plain
// message-queue-library client (blocking send and receive); each against a two-process
// ping-pong over raw library queues of the same message sizes (20-byte requests, 168-byte
// replies), with every process pinned to one CPU and to two CPUs. Then, for each kind, the
// answer time of a request sent after a 30 ms pause (median and p99) and the service's CPU
// time at that spacing (its helper processes included); the service's CPU while idle; and
// progress messages sent by the server to a subscribed client against raw sends of the same
// size. Prints the rates and their ratios (1.0 = as fast as the raw queues).
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include "bench/processcpu.h"
#include "bench/serviceprocess.h"
#include "client/packagedownloadclient.h"
#include "common/system/temporaryfolder.h"
#include "packagedownloadservice/communication/servercommunication.h"
#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"
#include "platform/platform_init.h"
#include "platform/queue_file.h"
#include "tests/packagedownloadservice/mq_fakeexecutive.h"

using namespace DAZodOravazore;
using Clock = std::chrono::steady_clock;
using bench::CpuSeconds;
using bench::PinTo;
using hv::platform::MessageQueue;
namespace fs = boost::filesystem;

namespace {

constexpr int kRounds = 5;
constexpr int kRoundTrips = 10000;
constexpr int kPlainRoundTrips = 2000;
constexpr int kPausedRequests = 200;
constexpr auto kIdle = std::chrono::seconds(5);
constexpr auto kPause = std::chrono::milliseconds(30);
constexpr int kProgressMessages = 100000;
const char* kClientName = "HV_77777777";
const char* kRawServerName = "HV_RawServer";

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double PerSecond(int count, Clock::duration elapsed)
{
    return count / std::chrono::duration<double>(elapsed).count();
}

void Receive(MessageQueue& queue, std::vector<std::uint8_t>& buffer)
{
    std::size_t size = 0;
    unsigned int priority = 0;
    queue.receive(buffer.data(), buffer.size(), size, priority);
}

// Sends `count` version requests to `server` one after the other, each once the reply to the
// previous one has arrived in this client's queue.
double PingPong(const char* serverName, int count)
{
    auto client =
        hv::platform::CreateQueue(kClientName, kClientQueueMessages, kClientQueueMessageSize);
    auto server =
        hv::platform::OpenQueue(serverName, kServerQueueMessages, kServerQueueMessageSize);
    const ServerMessageHeader request =
        MakeServerMessageHeader(ServerMessageType::QueryServerVersion, kClientName);
    std::vector<std::uint8_t> buffer(kClientQueueMessageSize);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        server->send(&request, sizeof(request), 0);
        Receive(*client, buffer);
    }
    const auto elapsed = Clock::now() - start;
    client.reset();
    hv::platform::RemoveQueue(kClientName);
    return PerSecond(count, elapsed);
}

// Raw: a responder process answers each request with a 168-byte reply.
double RawRoundTrips()
{
    hv::platform::RemoveQueue(kRawServerName);
    auto server =
        hv::platform::CreateQueue(kRawServerName, kServerQueueMessages, kServerQueueMessageSize);
    const pid_t responder = ::fork();
    if (responder == 0) {
        std::vector<std::uint8_t> buffer(kServerQueueMessageSize);
        ServerVersionClientMessage reply{};
        std::unique_ptr<MessageQueue> replies; // opened once the first request came
        for (int i = 0; i < kRoundTrips; ++i) {
            Receive(*server, buffer);
            if (!replies) {
                replies = hv::platform::OpenQueue(kClientName, kClientQueueMessages,
                                                  kClientQueueMessageSize);
            }
            replies->send(&reply, sizeof(reply), kAnswerPriority);
        }
        std::_Exit(0);
    }
    const double rate = PingPong(kRawServerName, kRoundTrips);
    ::waitpid(responder, nullptr, 0);
    server.reset();
    hv::platform::RemoveQueue(kRawServerName);
    return rate;
}

// A client that talks to the service the project's client library's way: bounded sends
// that wake the service on the message count, and a futex wait on its reply queue's count.
class OwnWayClient
{
public:
    OwnWayClient()
    {
        m_Library =
            hv::platform::CreateQueue(kClientName, kClientQueueMessages, kClientQueueMessageSize);
        std::string reason;
        const std::string folder = hv::platform::SharedDirectory() + "/";
        m_Replies = hv::platform::CQueueFile::Open(folder + kClientName, kClientQueueMessages,
                                                   kClientQueueMessageSize, reason);
        m_Service = hv::platform::CQueueFile::Open(folder + kServerQueueName, kServerQueueMessages,
                                                   kServerQueueMessageSize, reason);
        m_Buffer.resize(kClientQueueMessageSize);
    }
    ~OwnWayClient()
    {
        m_Replies.reset();
        m_Library.reset();
        hv::platform::RemoveQueue(kClientName);
    }
    OwnWayClient(const OwnWayClient&) = delete;
    OwnWayClient& operator=(const OwnWayClient&) = delete;

    bool Ok() const { return m_Replies && m_Service; }

    void RoundTrip()
    {
        const ServerMessageHeader request =
            MakeServerMessageHeader(ServerMessageType::QueryServerVersion, kClientName);
        const char* reason = nullptr;
        while (m_Service->Send(&request, sizeof(request), 0, kServerQueueMessages,
                               Clock::now() + std::chrono::seconds(1),
                               reason) != hv::platform::CQueueFile::Result::Done) {
            std::this_thread::yield();
        }
        for (;;) {
            std::size_t size = 0;
            unsigned int priority = 0;
            if (m_Replies->Receive(m_Buffer.data(), size, priority,
                                   Clock::now() + std::chrono::seconds(1),
                                   reason) == hv::platform::CQueueFile::Result::Done) {
                return;
            }
            m_Replies->WaitForMessages(std::chrono::milliseconds(10));
        }
    }

private:
    std::unique_ptr<MessageQueue> m_Library;
    std::unique_ptr<hv::platform::CQueueFile> m_Replies;
    std::unique_ptr<hv::platform::CQueueFile> m_Service;
    std::vector<std::uint8_t> m_Buffer;
};

double OwnWayRoundTrips(int count)
{
    OwnWayClient client;
    if (!client.Ok()) {
        return 0;
    }
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        client.RoundTrip();
    }
    return PerSecond(count, Clock::now() - start);
}

// The project's client library itself: a version query, answered through its receiver thread
// and callback.
class LibraryClient
{
public:
    LibraryClient()
        : m_Client({}, {}, {}, {}, {}, {}, {}, [this](PackageDownload::ServerVersionInformation) {
              {
                  const std::lock_guard<std::mutex> lock(m_Mutex);
                  ++m_Answers;
              }
              m_Answered.notify_one();
          })
    {
        try {
            m_Client.Connect();
            m_Ok = WaitFor(1);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "client library: %s\n", e.what());
        }
    }

    bool Ok() const { return m_Ok; }

    void RoundTrip()
    {
        std::uint64_t before = 0;
        {
            const std::lock_guard<std::mutex> lock(m_Mutex);
            before = m_Answers;
        }
        m_Client.QueryServerVersion();
        WaitFor(before + 1);
    }

private:
    bool WaitFor(std::uint64_t answers)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Answered.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return m_Answers >= answers; });
    }

    std::mutex m_Mutex;
    std::condition_variable m_Answered;
    std::uint64_t m_Answers = 0;
    bool m_Ok = false;
    PackageDownload::CPackageDownloadClient m_Client;
};

// A plain message-queue-library client: blocking send to the service queue, blocking receive
// on its own queue.
class PlainClient
{
public:
    PlainClient()
    {
        try {
            hv::platform::RemoveQueue(kClientName);
            m_Replies = hv::platform::CreateQueue(kClientName, kClientQueueMessages,
                                                  kClientQueueMessageSize);
            m_Service = hv::platform::OpenQueue(kServerQueueName, kServerQueueMessages,
                                                kServerQueueMessageSize);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "plain client: %s\n", e.what());
        }
        m_Buffer.resize(kClientQueueMessageSize);
    }
    ~PlainClient()
    {
        m_Replies.reset();
        hv::platform::RemoveQueue(kClientName);
    }
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    bool Ok() const { return m_Replies && m_Service; }

    void RoundTrip()
    {
        const ServerMessageHeader request =
            MakeServerMessageHeader(ServerMessageType::QueryServerVersion, kClientName);
        m_Service->send(&request, sizeof(request), 0);
        Receive(*m_Replies, m_Buffer);
    }

private:
    std::unique_ptr<MessageQueue> m_Replies;
    std::unique_ptr<MessageQueue> m_Service;
    std::vector<std::uint8_t> m_Buffer;
};

template <class Client> double ClientRoundTrips(int count)
{
    Client client;
    if (!client.Ok()) {
        return 0;
    }
    client.RoundTrip(); // warm-up
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        client.RoundTrip();
    }
    return PerSecond(count, Clock::now() - start);
}

struct PausedFigures
{
    double medianMicroseconds = 0;
    double p99Microseconds = 0;
    double cpuMicrosecondsPerRequest = 0;
    double coreShare = 0;
};

// Requests sent one at a time, each after a pause: how long each answer takes, and the CPU
// time the service spends meanwhile.
template <class Client> PausedFigures AfterPauses(pid_t service)
{
    Client client;
    PausedFigures figures;
    if (!client.Ok()) {
        return figures;
    }
    std::vector<double> answers;
    const double cpuBefore = CpuSeconds(service);
    const auto start = Clock::now();
    for (int i = 0; i < kPausedRequests; ++i) {
        std::this_thread::sleep_for(kPause);
        const auto sent = Clock::now();
        client.RoundTrip();
        answers.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds(service) - cpuBefore;
    std::sort(answers.begin(), answers.end());
    figures.medianMicroseconds = answers[answers.size() / 2];
    figures.p99Microseconds = answers[answers.size() * 99 / 100];
    figures.cpuMicrosecondsPerRequest = cpu * 1e6 / kPausedRequests;
    figures.coreShare = cpu / wall;
    return figures;
}

// Progress: one sender, one reader that drains the client queue. The sender waits while the
// queue is nearly full (the server would drop the message), so every message is delivered.
template <typename Setup, typename SendOne> double Progress(Setup setup, SendOne sendOne)
{
    auto client =
        hv::platform::CreateQueue(kClientName, kClientQueueMessages, kClientQueueMessageSize);
    auto sender =
        hv::platform::OpenQueue(kClientName, kClientQueueMessages, kClientQueueMessageSize);
    setup(*client);
    std::atomic<bool> stop{false};
    std::atomic<int> received{0};
    std::thread reader([&] {
        std::vector<std::uint8_t> buffer(kClientQueueMessageSize);
        std::size_t size = 0;
        unsigned int priority = 0;
        while (!stop) {
            const auto deadline = boost::posix_time::microsec_clock::universal_time() +
                                  boost::posix_time::milliseconds(50);
            if (client->timed_receive(buffer.data(), buffer.size(), size, priority, deadline)) {
                ++received;
            }
        }
    });
    const auto start = Clock::now();
    for (int i = 0; i < kProgressMessages; ++i) {
        while (sender->get_num_msg() >= sender->get_max_msg() - 1) {
            std::this_thread::yield();
        }
        sendOne(*sender);
    }
    while (received < kProgressMessages && Clock::now() - start < std::chrono::seconds(60)) {
        std::this_thread::yield();
    }
    const auto elapsed = Clock::now() - start;
    stop = true;
    reader.join();
    hv::platform::RemoveQueue(kClientName);
    return PerSecond(received, elapsed);
}

} // namespace

// `bench_mq_throughput KIND CPUS SECONDS` runs only round trips of one kind of client (bare,
// library or plain; with "-paused" each after a pause) on that many CPUs for that long and
// prints their figures, so that a profiler can watch one path alone.
int OneKind(const std::string& kind, int cpus, int seconds, const fs::path& root)
{
    PinTo(cpus);
    ServiceProcess service(root / "service", "<url>dummy://localhost</url>");
    hv::platform::SetIPCFolder((root / "service" / "ipc").wstring());
    if (!service.WaitForQueue()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    const int count = kind == "plain" ? kPlainRoundTrips : kRoundTrips;
    const auto printPaused = [&](const PausedFigures& paused) {
        std::printf("%s on %d CPU%s: median %.0f us, p99 %.0f us, service CPU %.0f us\n",
                    kind.c_str(), cpus, cpus == 1 ? "" : "s", paused.medianMicroseconds,
                    paused.p99Microseconds, paused.cpuMicrosecondsPerRequest);
    };
    while (Clock::now() < until) {
        if (kind.size() > 7 && kind.compare(kind.size() - 7, 7, "-paused") == 0) {
            printPaused(kind == "bare-paused"      ? AfterPauses<OwnWayClient>(service.Pid())
                        : kind == "library-paused" ? AfterPauses<LibraryClient>(service.Pid())
                                                   : AfterPauses<PlainClient>(service.Pid()));
            continue;
        }
        const double rate = kind == "bare"      ? OwnWayRoundTrips(count)
                            : kind == "library" ? ClientRoundTrips<LibraryClient>(count)
                                                : ClientRoundTrips<PlainClient>(count);
        std::printf("%s on %d CPU%s: %.0f/s\n", kind.c_str(), cpus, cpus == 1 ? "" : "s", rate);
    }
    return 0;
}

int main(int argc, char** argv)
{
    PlatformInit();
    const CTemporaryFolder folder("hv-mq-bench-%%%%-%%%%");
    const fs::path& root = folder.path();
    if (argc == 4) {
        return OneKind(argv[1], std::atoi(argv[2]), std::atoi(argv[3]), root);
    }
    for (const int cpus : {1, 2}) {
        // Pinned before the service starts, so that all its threads stay on these CPUs too.
        PinTo(cpus);
        const fs::path serviceRoot = root / ("service" + std::to_string(cpus));
        ServiceProcess service(serviceRoot, "<url>dummy://localhost</url>");
        hv::platform::SetIPCFolder((serviceRoot / "ipc").wstring());
        if (!service.WaitForQueue()) {
            std::fprintf(stderr, "the service did not start\n");
            return 1;
        }
        OwnWayRoundTrips(100); // warm-up

        // Rounds alternate between the raw queues and the service; the medians are reported,
        // as scheduling on a shared machine makes single runs vary widely.
        std::vector<double> rawRoundTrips, serviceRoundTrips, libraryRoundTrips, plainRoundTrips;
        for (int round = 0; round < kRounds; ++round) {
            rawRoundTrips.push_back(RawRoundTrips());
            serviceRoundTrips.push_back(OwnWayRoundTrips(kRoundTrips));
            libraryRoundTrips.push_back(ClientRoundTrips<LibraryClient>(kRoundTrips));
            plainRoundTrips.push_back(ClientRoundTrips<PlainClient>(kPlainRoundTrips));
        }
        const char* plural = cpus == 1 ? "" : "s";
        const double rawRt = Median(rawRoundTrips);
        std::printf("%d CPU%s: version round trips: raw two-process ping-pong %.0f/s\n", cpus,
                    plural, rawRt);
        const struct
        {
            const char* name;
            double rate;
        } kinds[] = {{"bare bounded client", Median(serviceRoundTrips)},
                     {"client library", Median(libraryRoundTrips)},
                     {"plain library client", Median(plainRoundTrips)}};
        for (const auto& kind : kinds) {
            std::printf("%d CPU%s:   %-22s %.0f/s, ratio %.3f\n", cpus, plural, kind.name,
                        kind.rate, kind.rate / rawRt);
        }
        const auto printPaused = [&](const char* name, const PausedFigures& paused) {
            std::printf("%d CPU%s: %s answer after a %d ms pause: median %.0f us, p99 %.0f us; "
                        "service CPU %.0f us per request (%.2f %% of a core)\n",
                        cpus, plural, name, static_cast<int>(kPause.count()),
                        paused.medianMicroseconds, paused.p99Microseconds,
                        paused.cpuMicrosecondsPerRequest, paused.coreShare * 100);
        };
        printPaused("bare bounded client", AfterPauses<OwnWayClient>(service.Pid()));
        printPaused("client library", AfterPauses<LibraryClient>(service.Pid()));
        printPaused("plain library client", AfterPauses<PlainClient>(service.Pid()));
        const double idleBefore = CpuSeconds(service.Pid());
        std::this_thread::sleep_for(kIdle);
        std::printf("%d CPU%s: service CPU idle: %.3f %% of a core\n", cpus, plural,
                    (CpuSeconds(service.Pid()) - idleBefore) /
                        std::chrono::duration<double>(kIdle).count() * 100);
        std::fflush(stdout);
    }
    PinTo(static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)));
    {
        // Progress is sent on job threads inside the service: measured in this process.
        hv::platform::SetIPCFolder((root / "inprocess").wstring());
        fs::create_directories(root / "inprocess");
        FakeExecutive executive;
        CServerCommunication server(&executive);
        server.StartUp((root / "inprocess").wstring());
        std::vector<double> rawProgress, serverProgress;
        const ProgressClientMessage message{};
        boost::uuids::uuid uid{};
        uid.data[0] = 1;
        for (int round = 0; round < kRounds; ++round) {
            rawProgress.push_back(Progress([](MessageQueue&) {},
                                           [&](MessageQueue& queue) {
                                               queue.send(&message, sizeof(message),
                                                          kProgressPriority);
                                           }));
            executive.ClearCalls();
            serverProgress.push_back(Progress(
                [&](MessageQueue&) {
                    UuidServerMessage query{};
                    query.header =
                        MakeServerMessageHeader(ServerMessageType::QueryPackage, kClientName);
                    PutUuid(query.uid, uid);
                    hv::platform::OpenQueue(kServerQueueName, kServerQueueMessages,
                                            kServerQueueMessageSize)
                        ->send(&query, sizeof(query), 0);
                    executive.WaitForCalls(1, std::chrono::seconds(5));
                },
                [&](MessageQueue&) {
                    server.ProvideDownloadProgress(uid, 3, 50.0f, 0, L"Karst Valley", 123456789);
                }));
        }
        server.ShutDown();
        const double pr = Median(serverProgress), rawPr = Median(rawProgress);
        std::printf("progress messages: server %.0f/s, raw %.0f/s, ratio %.2f\n", pr, rawPr,
                    pr / rawPr);
    }
    return 0;
}
