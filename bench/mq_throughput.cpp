// Message-queue throughput: version request/reply round trips through the real server and
// progress messages to a subscribed client, each against a raw Boost.Interprocess exchange of
// the same message sizes over the same kind of queues, measured in the same run. Prints the
// rates and their ratios (1.0 = as fast as the raw queues).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include "packagedownloadservice/communication/servercommunication.h"
#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"
#include "platform/platform_init.h"
#include "tests/packagedownloadservice/mq_fakeexecutive.h"

using namespace DAZodOravazore;
using Clock = std::chrono::steady_clock;
using hv::platform::MessageQueue;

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

// Raw: a responder thread answers each 20-byte request with a 168-byte reply.
double RawRoundTrips()
{
    auto server =
        hv::platform::CreateQueue(kRawServerName, kServerQueueMessages, kServerQueueMessageSize);
    auto client =
        hv::platform::CreateQueue(kClientName, kClientQueueMessages, kClientQueueMessageSize);
    // The responder has handles of its own, as the two ends of a real exchange do.
    std::thread responder([&] {
        auto requests =
            hv::platform::OpenQueue(kRawServerName, kServerQueueMessages, kServerQueueMessageSize);
        auto replies =
            hv::platform::OpenQueue(kClientName, kClientQueueMessages, kClientQueueMessageSize);
        std::vector<std::uint8_t> buffer(kServerQueueMessageSize);
        ServerVersionClientMessage reply{};
        for (int i = 0; i < kRoundTrips; ++i) {
            Receive(*requests, buffer);
            replies->send(&reply, sizeof(reply), kAnswerPriority);
        }
    });
    const ServerMessageHeader request =
        MakeServerMessageHeader(ServerMessageType::QueryServerVersion, kClientName);
    std::vector<std::uint8_t> buffer(kClientQueueMessageSize);
    const auto start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
        server->send(&request, sizeof(request), 0);
        Receive(*client, buffer);
    }
    const auto elapsed = Clock::now() - start;
    responder.join();
    hv::platform::RemoveQueue(kRawServerName);
    hv::platform::RemoveQueue(kClientName);
    return PerSecond(kRoundTrips, elapsed);
}

double ServerRoundTrips()
{
    auto client =
        hv::platform::CreateQueue(kClientName, kClientQueueMessages, kClientQueueMessageSize);
    auto service =
        hv::platform::OpenQueue(kServerQueueName, kServerQueueMessages, kServerQueueMessageSize);
    const ServerMessageHeader request =
        MakeServerMessageHeader(ServerMessageType::QueryServerVersion, kClientName);
    std::vector<std::uint8_t> buffer(kClientQueueMessageSize);
    const auto start = Clock::now();
    for (int i = 0; i < kRoundTrips; ++i) {
        service->send(&request, sizeof(request), 0);
        Receive(*client, buffer);
    }
    const auto elapsed = Clock::now() - start;
    hv::platform::RemoveQueue(kClientName);
    return PerSecond(kRoundTrips, elapsed);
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
    const auto folder = boost::filesystem::temp_directory_path() /
                        boost::filesystem::unique_path("hv-mq-bench-%%%%-%%%%");
    boost::filesystem::create_directories(folder);

    FakeExecutive executive;
    executive.version = L"Wayfarel 45.0.0.0";
    CServerCommunication server(&executive);
    server.StartUp(folder.wstring());

    // Rounds alternate between the raw queues and the server; the medians are reported, as
    // scheduling on a shared machine makes single runs vary widely.
    std::vector<double> rawRoundTrips, serverRoundTrips, rawProgress, serverProgress;
    const ProgressClientMessage message{};
    boost::uuids::uuid uid{};
    uid.data[0] = 1;
    for (int round = 0; round < kRounds; ++round) {
        rawRoundTrips.push_back(RawRoundTrips());
        serverRoundTrips.push_back(ServerRoundTrips());
        rawProgress.push_back(Progress([](MessageQueue&) {},
                                       [&](MessageQueue& queue) {
                                           queue.send(&message, sizeof(message), kProgressPriority);
                                       }));
        executive.ClearCalls();
        serverProgress.push_back(Progress(
            [&](MessageQueue&) {
                // Subscribe through a query.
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
    boost::system::error_code ignored;
    boost::filesystem::remove_all(folder, ignored);

    const double rt = Median(serverRoundTrips), rawRt = Median(rawRoundTrips);
    const double pr = Median(serverProgress), rawPr = Median(rawProgress);
    std::printf("request/reply round trips: server %.0f/s, raw %.0f/s, ratio %.2f\n", rt, rawRt,
                rt / rawRt);
    std::printf("progress messages: server %.0f/s, raw %.0f/s, ratio %.2f\n", pr, rawPr,
                pr / rawPr);
    return 0;
}
