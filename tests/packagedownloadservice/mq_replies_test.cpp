// Who receives which reply: subscriptions by request, the all-packages list, the order of a
// transfer's messages, result and state codes.
#include <atomic>
#include <thread>

#include <boost/uuid/string_generator.hpp>

#include "tests/packagedownloadservice/mq_server_fixture.h"

using namespace DAZodOravazore;
using Type = ServerMessageType;

namespace {

const boost::uuids::uuid kX =
    boost::uuids::string_generator()("00000000-0000-0000-0000-0000000000a1");
const boost::uuids::uuid kY =
    boost::uuids::string_generator()("00000000-0000-0000-0000-0000000000b2");
const boost::uuids::uuid kZ =
    boost::uuids::string_generator()("00000000-0000-0000-0000-0000000000c3");

std::int32_t Int32At(const Bytes& bytes, std::size_t offset)
{
    std::int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

boost::uuids::uuid UuidAt(const Bytes& bytes, std::size_t offset)
{
    boost::uuids::uuid uid{};
    std::memcpy(uid.data, bytes.data() + offset, 16);
    return uid;
}

} // namespace

class MqRepliesTest : public MqServerTest
{
protected:
    void Progress(const boost::uuids::uuid& uid, std::int32_t state = 3)
    {
        server->ProvideDownloadProgress(uid, state, 50.0f, 0, L"Map", 1000);
    }
    static Bytes DownloadRequest(TestClient& client, const boost::uuids::uuid& uid)
    {
        Bytes request = client.Request(Type::DownloadPackage, 3300);
        std::memcpy(request.data() + 20, uid.data, 16);
        return request;
    }
    // Types of the replies `client` holds now.
    static std::vector<int> Received(TestClient& client) { return client.DrainTypes(); }
    // Types of the next `count` replies, waiting for each (a finished message waits in the
    // client's outbox until its transfer's earlier messages have been read).
    static std::vector<int> Await(TestClient& client, std::size_t count)
    {
        std::vector<int> types;
        while (types.size() < count) {
            const auto reply = client.Receive();
            if (!reply) {
                break;
            }
            types.push_back(reply->size() > 4 ? (*reply)[4] : -1);
        }
        return types;
    }

    TestClient a{"HV_00000301"};
    TestClient b{"HV_00000302"};
    TestClient c{"HV_00000303"};
};

TEST_F(MqRepliesTest, QueryAndDownloadSubscribeUntilTheirAnswer)
{
    a.Send(a.UuidRequest(Type::QueryPackage, kX));
    b.Send(b.Request(Type::DownloadPackage, 3300));
    Bytes upload = c.Request(Type::UploadPackage, 10100);
    std::memcpy(upload.data() + 2084, kZ.data, 16);
    c.Send(upload);
    ASSERT_TRUE(a.RoundTrip() && b.RoundTrip() && c.RoundTrip());

    Progress(kX);
    Progress(boost::uuids::uuid{}); // b's download named the nil UUID
    server->ProvideUploadProgress(kZ, 3, 10.0f, 0, L"Up", 5);
    EXPECT_EQ(Received(a), std::vector<int>{2});
    EXPECT_EQ(Received(b), std::vector<int>{2});
    EXPECT_EQ(Received(c), std::vector<int>{9});

    // The package information and the finished messages end the subscriptions.
    server->ProvidePackageInfo(kX, PackageInfo{});
    server->FinishDownload(boost::uuids::uuid{}, 0, 1);
    server->FinishUpload(kZ, 0, 2);
    EXPECT_EQ(Received(a), std::vector<int>{1});
    EXPECT_EQ(Received(b), std::vector<int>{4});
    EXPECT_EQ(Received(c), std::vector<int>{8});
    log.log().Clear();
    Progress(kX);
    Progress(boost::uuids::uuid{});
    server->ProvideUploadProgress(kZ, 3, 10.0f, 0, L"Up", 5);
    EXPECT_TRUE(Received(a).empty() && Received(b).empty() && Received(c).empty());
    EXPECT_TRUE(log->Lines().empty());
}

// The end of a transfer that another follows (a delta's base) reaches only the clients that
// asked for it itself, not those copied from the transfer that follows; it unsubscribes both.
TEST_F(MqRepliesTest, FinishWithOutcomeZeroReachesOnlyThoseWhoAskedForTheTransfer)
{
    a.Send(DownloadRequest(a, kY));
    b.Send(DownloadRequest(b, kX));
    ASSERT_TRUE(a.RoundTrip() && b.RoundTrip());
    server->CopySubscribers(kY, kX);
    Progress(kX);
    EXPECT_EQ(Received(a), std::vector<int>{2});
    EXPECT_EQ(Received(b), std::vector<int>{2});
    server->FinishDownload(kX, 0, 0);
    EXPECT_TRUE(Received(a).empty());
    EXPECT_EQ(Received(b), std::vector<int>{4});
    Progress(kX);
    EXPECT_TRUE(Received(a).empty() && Received(b).empty());
    // a still waits for the transfer it asked for.
    Progress(kY);
    EXPECT_EQ(Received(a), std::vector<int>{2});
}

// A query's answer and a transfer's end each end only the subscriptions that waited for them;
// both reach every client of the UUID.
TEST_F(MqRepliesTest, AnswersAndTransferEndsEndOnlyTheirOwnSubscriptions)
{
    // a queries the package it downloads, b only queries it.
    a.Send(DownloadRequest(a, kX));
    b.Send(b.UuidRequest(Type::QueryPackage, kX));
    a.Send(a.UuidRequest(Type::QueryPackage, kX));
    ASSERT_TRUE(a.RoundTrip() && b.RoundTrip());
    server->ProvidePackageInfo(kX, PackageInfo{});
    EXPECT_EQ(Received(a), std::vector<int>{1});
    EXPECT_EQ(Received(b), std::vector<int>{1});
    Progress(kX);
    server->FinishDownload(kX, 0, 1);
    EXPECT_EQ(Await(a, 2), (std::vector<int>{2, 4}));
    EXPECT_TRUE(Received(b).empty());

    // b's query is still open when a's download of the same package ends.
    b.Send(b.UuidRequest(Type::QueryPackage, kY));
    a.Send(DownloadRequest(a, kY));
    ASSERT_TRUE(a.RoundTrip() && b.RoundTrip());
    server->FinishDownload(kY, 0, 1);
    EXPECT_EQ(Received(a), std::vector<int>{4});
    EXPECT_EQ(Received(b), std::vector<int>{4});
    server->ProvidePackageInfo(kY, PackageInfo{});
    EXPECT_TRUE(Received(a).empty());
    EXPECT_EQ(Received(b), std::vector<int>{1});
    Progress(kX);
    Progress(kY);
    EXPECT_TRUE(Received(a).empty() && Received(b).empty());
}

TEST_F(MqRepliesTest, NothingIsSentOrDroppedWhileStopped)
{
    a.Send(a.UuidRequest(Type::QueryPackage, kX));
    ASSERT_TRUE(a.RoundTrip());
    server->ShutDown();
    log.log().Clear();
    server->FinishDownload(kX, 0, 1);
    server->ProvidePackageInfo(kX, PackageInfo{});
    Progress(kX);
    EXPECT_TRUE(Received(a).empty());
    EXPECT_EQ(Count("FinishDownload", LogLevel::Trace), 0u);

    server->StartUp(folder.Path().wstring());
    Progress(kX); // still subscribed
    EXPECT_EQ(Received(a), std::vector<int>{2});
}

TEST_F(MqRepliesTest, AllPackagesSubscribersJoinEveryEntry)
{
    c.Send(c.Request(Type::SubscribeToDownloads, 20));
    a.Send(a.UuidRequest(Type::QueryPackage, kX)); // new entry: a and c
    ASSERT_TRUE(a.RoundTrip() && c.RoundTrip());
    Progress(kX);
    Progress(kY); // no entry (a restored transfer): only c, subscribed to everything
    EXPECT_EQ(Received(a), std::vector<int>{2});
    EXPECT_EQ(Received(c), (std::vector<int>{2, 2}));

    // c asking itself is answered once.
    c.Send(c.UuidRequest(Type::QueryPackage, kY));
    ASSERT_TRUE(c.RoundTrip());
    server->ProvidePackageInfo(kY, PackageInfo{});
    EXPECT_EQ(Received(c), std::vector<int>{1});

    // Copying makes a new entry with a, and c as an all-packages subscriber.
    server->CopySubscribers(kX, kZ);
    Progress(kZ);
    EXPECT_EQ(Received(a), std::vector<int>{2});
    EXPECT_EQ(Received(c), std::vector<int>{2});

    // Unsubscribing removes c from every entry; entries left stay.
    c.Send(c.Request(Type::UnsubscribeFromDownloads, 20));
    ASSERT_TRUE(c.RoundTrip());
    Progress(kX);
    Progress(kZ);
    EXPECT_EQ(Received(a), (std::vector<int>{2, 2}));
    EXPECT_TRUE(Received(c).empty());
}

// The finished message waits until the transfer's progress in the queue has been read.
TEST_F(MqRepliesTest, FinishedWaitsForTheTransfersWaitingProgress)
{
    a.Send(a.UuidRequest(Type::QueryPackage, kX));
    ASSERT_TRUE(a.RoundTrip());
    Progress(kX);
    Progress(kX);
    server->FinishDownload(kX, 0, 1);
    EXPECT_EQ(Await(a, 3), (std::vector<int>{2, 2, 4}));
}

TEST_F(MqRepliesTest, ResultCodesAndStatesOnTheWire)
{
    struct Case
    {
        bool upload;
        std::int32_t code;
        std::int32_t wire;
        const char* error; // logged at Error, or nullptr
    };
    const Case cases[] = {
        {false, 7, 6, nullptr},
        {false, 6, 6, nullptr},
        {false, 1, 4, nullptr},
        {false, 99, 6, "Unknown download result"},
        {true, 3, 8, nullptr},
        {true, 8, 5, nullptr},
        {true, -1, 5, "Unknown upload result"},
    };
    for (const Case& k : cases) {
        a.Send(a.UuidRequest(Type::QueryPackage, kX));
        ASSERT_TRUE(a.RoundTrip());
        log.log().Clear();
        if (k.upload) {
            server->FinishUpload(kX, k.code, 2);
        } else {
            server->FinishDownload(kX, k.code, 2);
        }
        const auto reply = a.Receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ((*reply)[4], k.upload ? 8 : 4);
        EXPECT_EQ(UuidAt(*reply, 8), kX);
        EXPECT_EQ(Int32At(*reply, 24), k.wire) << k.code;
        EXPECT_EQ(Count(k.error ? k.error : "", LogLevel::Error), k.error ? 1u : 0u) << k.code;
    }

    struct StateCase
    {
        bool upload;
        std::int32_t state;
        std::int32_t wire;
        bool error;
    };
    const StateCase states[] = {{false, 8, 8, false}, {false, 0, 0, false}, {false, 9, 0, true},
                                {false, -3, 0, true}, {true, 7, 7, false},  {true, 8, 0, true}};
    a.Send(a.UuidRequest(Type::QueryPackage, kX));
    ASSERT_TRUE(a.RoundTrip());
    for (const StateCase& s : states) {
        log.log().Clear();
        if (s.upload) {
            server->ProvideUploadProgress(kX, s.state, 1.0f, 0, L"", 0);
        } else {
            server->ProvideDownloadProgress(kX, s.state, 1.0f, 0, L"", 0);
        }
        const auto reply = a.Receive();
        ASSERT_TRUE(reply);
        EXPECT_EQ(Int32At(*reply, 24), s.wire) << s.state;
        const char* text = s.upload ? "Undefined uploadstate!" : "Undefined downloadstate!";
        EXPECT_EQ(Count(text, LogLevel::Error), s.error ? 1u : 0u) << s.state;
    }
}

TEST_F(MqRepliesTest, AVanishedClientIsRemovedWithOneWarningAndTheOthersAreServed)
{
    auto gone = std::make_unique<TestClient>("HV_00000304");
    gone->Send(gone->Request(Type::SubscribeToDownloads, 20));
    ASSERT_TRUE(gone->RoundTrip());
    gone.reset();
    a.Send(a.UuidRequest(Type::QueryPackage, kX));
    ASSERT_TRUE(a.RoundTrip());
    log.log().Clear();
    for (int i = 0; i < 5; ++i) {
        Progress(kX);
    }
    EXPECT_EQ(Received(a), (std::vector<int>{2, 2, 2, 2, 2}));
    const auto lines = log->Matching("HV_00000304");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Warn);
    EXPECT_EQ(log->Lines().size(), 1u);
}

TEST_F(MqRepliesTest, AClientQueueMadeAgainUnderItsNameGetsTheNextReplies)
{
    auto first = std::make_unique<TestClient>("HV_00000305");
    first->Send(first->UuidRequest(Type::QueryPackage, kX));
    ASSERT_TRUE(first->RoundTrip());
    Progress(kX);
    EXPECT_EQ(Received(*first), std::vector<int>{2});
    // The server keeps the queue open between replies; a new queue of the same name (a
    // reconnected client) must still be the one that is served.
    first.reset();
    TestClient second("HV_00000305");
    Progress(kX);
    EXPECT_EQ(Received(second), std::vector<int>{2});
    EXPECT_FALSE(log->Contains("(7/2)"));
}

TEST_F(MqRepliesTest, JobThreadsSendWhileClientsComeAndGo)
{
    // Senders on several threads, subscription changes on the listener, and a client queue
    // made anew under its name, all at once; every reply that arrives is whole.
    std::atomic<bool> stop{false};
    std::vector<std::thread> senders;
    struct Joiner
    {
        std::atomic<bool>& stop;
        std::vector<std::thread>& threads;
        ~Joiner()
        {
            stop = true;
            for (auto& thread : threads) {
                thread.join();
            }
        }
    };
    auto joiner = std::make_unique<Joiner>(Joiner{stop, senders});
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                const auto& uid = (i + t) % 3 == 0 ? kX : (i + t) % 3 == 1 ? kY : kZ;
                if (i % 50 == 49) {
                    server->FinishDownload(uid, 0, 1);
                } else {
                    server->ProvideUploadProgress(uid, 3, 1.0f, 0, L"Map", 1);
                }
                server->CopySubscribers(kX, kY);
            }
        });
    }
    bool whole = true;
    const auto drain = [&](TestClient& client) {
        while (auto reply = client.Receive(0)) {
            whole = whole && (reply->size() == 560 || reply->size() == 28);
        }
    };
    for (int round = 0; round < 20; ++round) {
        TestClient d("HV_00000306");
        d.Send(d.Request(Type::SubscribeToDownloads, 20));
        a.Send(a.UuidRequest(Type::QueryPackage, kX));
        b.Send(b.UuidRequest(Type::QueryPackage, kZ));
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            drain(a);
            drain(b);
            drain(d);
        }
        d.Send(d.Request(Type::UnsubscribeFromDownloads, 20));
    }
    joiner.reset();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(a.RoundTrip()); // the listener is still there
}
