// Message-queue throughput. Version request/reply round trips through the real service
// program against a two-process ping-pong over raw library queues of the same message sizes
// (20-byte requests, 168-byte replies); and progress messages sent by the server to a
// subscribed client against raw sends of the same size. Prints the rates and their ratios
// (1.0 = as fast as the raw queues).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include "bench/serviceprocess.h"
#include "common/system/temporaryfolder.h"
#include "packagedownloadservice/communication/servercommunication.h"
#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"
#include "platform/platform_init.h"
#include "tests/packagedownloadservice/mq_fakeexecutive.h"

using namespace DAZodOravazore;
using Clock = std::chrono::steady_clock;
using hv::platform::MessageQueue;
namespace fs = boost::filesystem;

namespace {

constexpr int kRounds = 7;
constexpr int kRoundTrips = 10000;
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

int main()
{
    PlatformInit();
    const CTemporaryFolder folder("hv-mq-bench-%%%%-%%%%");
    const fs::path& root = folder.path();
    {
        ServiceProcess service(root / "service", "<url>dummy://localhost</url>");
        hv::platform::SetIPCFolder((root / "service" / "ipc").wstring());
        if (!service.WaitForQueue()) {
            std::fprintf(stderr, "the service did not start\n");
            return 1;
        }
        PingPong(kServerQueueName, 100); // warm-up

        // Rounds alternate between the raw queues and the service; the medians are reported,
        // as scheduling on a shared machine makes single runs vary widely.
        std::vector<double> rawRoundTrips, serviceRoundTrips;
        for (int round = 0; round < kRounds; ++round) {
            rawRoundTrips.push_back(RawRoundTrips());
            serviceRoundTrips.push_back(PingPong(kServerQueueName, kRoundTrips));
        }
        const double rt = Median(serviceRoundTrips), rawRt = Median(rawRoundTrips);
        std::printf("version round trips: service %.0f/s, raw two-process ping-pong %.0f/s, "
                    "ratio %.2f\n",
                    rt, rawRt, rt / rawRt);
    }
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
