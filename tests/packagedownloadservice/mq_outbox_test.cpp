// Replies that do not fit in their client's queue wait in the client's outbox: none is lost,
// a transfer's finished message comes after the transfer's earlier messages, and a client
// whose queue lock is held costs only itself.
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "packagedownloadservice/communication/clientoutboxes.h"
#include "packagedownloadservice/communication/coalescedprogress.h"
#include "tests/packagedownloadservice/mq_fakeexecutive.h"
#include "tests/packagedownloadservice/mq_queuetamper.h"
#include "tests/packagedownloadservice/mq_server_fixture.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;
using Type = ServerMessageType;

namespace {

boost::uuids::uuid Transfer(int number)
{
    boost::uuids::uuid uid{};
    uid.data[0] = 0x7e;
    uid.data[14] = static_cast<std::uint8_t>(number >> 8);
    uid.data[15] = static_cast<std::uint8_t>(number);
    return uid;
}

struct Reply
{
    int type;
    boost::uuids::uuid uid;
    std::int32_t state;
    float percent;
};

Reply Decode(const Bytes& bytes)
{
    Reply reply{bytes.size() > 4 ? bytes[4] : -1, {}, 0, 0.0f};
    if (bytes.size() >= 28) { // the uid, then the state or result
        std::memcpy(reply.uid.data, bytes.data() + 8, 16);
        std::memcpy(&reply.state, bytes.data() + 24, 4);
    }
    if (bytes.size() >= sizeof(ProgressClientMessage)) {
        std::memcpy(&reply.percent, bytes.data() + 28, 4);
    }
    return reply;
}

} // namespace

class MqOutboxTest : public testing::Test
{
protected:
    void SetUp() override
    {
        auto inner = std::make_unique<CServerCommunication>(&executive);
        server = inner.get();
        coalesced = std::make_unique<CCoalescedProgress>(std::move(inner));
        coalesced->StartUp(folder.Path().wstring());
    }
    void TearDown() override { coalesced->ShutDown(); }

    ScopedCapturingLog log;
    ScopedIPCFolder folder;
    FakeExecutive executive;
    CServerCommunication* server = nullptr;
    std::unique_ptr<CCoalescedProgress> coalesced;
};

// 300 transfers report and end together toward one client that reads slowly: every finished
// message arrives once, after every earlier message of its transfer, and the last progress
// report before it is the newest.
TEST_F(MqOutboxTest, ManyTransfersEndingTogetherReachASlowClientInOrder)
{
    constexpr int kTransfers = 300;
    TestClient client("HV_00000401");
    client.Send(client.Request(Type::SubscribeToDownloads, 20));
    ASSERT_TRUE(client.RoundTrip());

    std::vector<Reply> replies;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        int finished = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (finished < kTransfers && std::chrono::steady_clock::now() < deadline) {
            const auto bytes = client.Receive(200);
            if (!bytes) {
                continue;
            }
            replies.push_back(Decode(*bytes));
            finished += replies.back().type == 4;
            // Paces the reader: a client busy with other work between messages, so that the
            // replies pile up in its outbox (nothing is waited for here).
            std::this_thread::sleep_for(200us);
        }
        done = true;
    });
    for (int i = 0; i < kTransfers; ++i) {
        coalesced->ProvideDownloadProgress(Transfer(i), 3, 10.0f, 0, L"Map", 1000);
    }
    // Reports of the same state within the interval are held back; the newest held one goes
    // out before the finished message.
    for (int i = 0; i < kTransfers; ++i) {
        coalesced->ProvideDownloadProgress(Transfer(i), 3, 60.0f, 0, L"Map", 1000);
        coalesced->ProvideDownloadProgress(Transfer(i), 3, 99.0f, 0, L"Map", 1000);
    }
    for (int i = 0; i < kTransfers; ++i) {
        coalesced->FinishDownload(Transfer(i), 0, 1);
    }
    reader.join();

    std::map<boost::uuids::uuid, std::vector<Reply>> byTransfer;
    for (const Reply& reply : replies) {
        byTransfer[reply.uid].push_back(reply);
    }
    ASSERT_EQ(byTransfer.size(), static_cast<std::size_t>(kTransfers));
    for (const auto& [uid, own] : byTransfer) {
        ASSERT_GE(own.size(), 2u);
        EXPECT_EQ(own.back().type, 4) << "a message of the transfer came after its end";
        for (std::size_t k = 0; k + 1 < own.size(); ++k) {
            EXPECT_EQ(own[k].type, 2);
        }
        EXPECT_EQ(own[own.size() - 2].percent, 99.0f) << "the newest report came last";
    }
    EXPECT_TRUE(log->Matching("removed").empty());
}

// Replies past a full queue wait and arrive in order as the client reads; waiting progress
// reports of the same state are coalesced to the newest.
TEST_F(MqOutboxTest, RepliesPastAFullQueueWaitInOrder)
{
    TestClient client("HV_00000402");
    client.Send(client.Request(Type::SubscribeToDownloads, 20));
    ASSERT_TRUE(client.RoundTrip());
    const boost::uuids::uuid uid = Transfer(1);
    const std::uint8_t filler[8] = {2, 0, 0, 0, 99, 0, 0, 0};
    for (int i = 0; i < 24; ++i) {
        client.Queue().send(filler, sizeof(filler), 0);
    }
    server->ProvideDownloadProgress(uid, 3, 10.0f, 0, L"Map", 1000);
    server->ProvideDownloadProgress(uid, 3, 20.0f, 0, L"Map", 1000);
    server->ProvideDownloadProgress(uid, 4, 30.0f, 0, L"Map", 1000);
    server->ProvideDownloadProgress(uid, 4, 40.0f, 0, L"Map", 1000);
    server->FinishDownload(uid, 0, 1);
    EXPECT_EQ(client.Queue().get_num_msg(), 24u);

    std::vector<Reply> replies;
    while (auto bytes = client.Receive(2000)) {
        const Reply reply = Decode(*bytes);
        if (reply.type != 99) {
            replies.push_back(reply);
        }
        if (reply.type == 4) {
            break;
        }
    }
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[0].type, 2);
    EXPECT_EQ(replies[0].state, 3);
    EXPECT_EQ(replies[0].percent, 20.0f);
    EXPECT_EQ(replies[1].state, 4);
    EXPECT_EQ(replies[1].percent, 40.0f);
    EXPECT_EQ(replies[2].type, 4);
    EXPECT_TRUE(log->Matching("full").empty());
}

// A client's reply queue whose lock a stopped process holds, named by 25 requests: another
// client's answers come at once, and the held client gets all its answers once the lock is
// let go.
TEST_F(MqOutboxTest, AHeldReplyQueueCostsOnlyItsOwnClient)
{
    TestClient honest("HV_00000403");
    TestClient held("HV_00000404");
    ASSERT_TRUE(honest.RoundTrip());
    const pid_t holder = HoldQueueLock(folder.File(held.Name()).string(), true);
    ASSERT_GT(holder, 0);
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 25; ++i) {
        held.Send(held.Request(Type::QueryServerVersion, 20));
        if (i % 5 == 4) {
            const auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(honest.RoundTrip());
            slowest = std::max(slowest, std::chrono::steady_clock::now() - start);
        }
    }
    EXPECT_LT(slowest, 1s);
    EXPECT_TRUE(held.TakeOther().empty());

    ::kill(holder, SIGCONT);
    ::waitpid(holder, nullptr, 0);
    int answers = 0;
    while (answers < 25 && held.Receive(5000)) {
        ++answers;
    }
    EXPECT_EQ(answers, 25);
    EXPECT_TRUE(log->Matching("HV_00000404").empty());
}

// Past a bound (a client's messages or bytes, or the total) the client with the largest
// outbox is dropped, once; the others keep theirs.
TEST(ClientOutboxes, PastABoundTheLargestOutboxIsDropped)
{
    struct Case
    {
        const char* name;
        CClientOutboxes::Limits limits;
        int toFirst;  // replies of 100 bytes to the first client
        int toSecond; // and then to the second
        const char* dropped;
    };
    const Case cases[] = {
        {"client messages", {5, 1u << 20, 1u << 20}, 6, 2, "HV_00000411"},
        {"client bytes", {100, 450, 1u << 20}, 5, 2, "HV_00000411"},
        {"total bytes", {100, 1u << 20, 650}, 2, 5, "HV_00000412"},
        {"within bounds", {100, 1u << 20, 1u << 20}, 10, 10, ""},
    };
    for (const Case& c : cases) {
        ScopedIPCFolder folder;
        TestClient first("HV_00000411");
        TestClient second("HV_00000412");
        const std::uint8_t filler[8] = {2, 0, 0, 0, 99, 0, 0, 0};
        for (TestClient* client : {&first, &second}) {
            for (int i = 0; i < 24; ++i) {
                client->Queue().send(filler, sizeof(filler), 0);
            }
        }
        std::vector<std::string> dropped;
        CClientOutboxes* self = nullptr;
        CClientOutboxes outboxes(
            [&](const std::string& name, std::string& reason) {
                return std::shared_ptr<CQueueFile>(
                    CQueueFile::Open(folder.File(name).string(), kClientQueueMessages,
                                     kClientQueueMessageSize, reason));
            },
            [&](const std::string& name, const std::string&) {
                dropped.push_back(name);
                self->Forget(name);
            },
            c.limits);
        self = &outboxes;
        const auto send = [&](const std::string& name, int count) {
            for (int i = 0; i < count; ++i) {
                OutgoingReply reply;
                reply.bytes.assign(100, static_cast<unsigned char>(i));
                outboxes.Send(name, std::move(reply));
            }
        };
        send(first.Name(), c.toFirst);
        send(second.Name(), c.toSecond);
        if (*c.dropped) {
            EXPECT_EQ(dropped, std::vector<std::string>{c.dropped}) << c.name;
            EXPECT_EQ(outboxes.Waiting(c.dropped), 0u) << c.name;
        } else {
            EXPECT_TRUE(dropped.empty()) << c.name;
            EXPECT_EQ(outboxes.Waiting(first.Name()), 10u) << c.name;
        }
    }
}
