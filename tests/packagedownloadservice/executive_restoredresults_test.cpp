// The ends of restored transfers that come before any client subscribed to every transfer are
// kept, within bounds, and handed out once one subscribes.
#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/executive/restoredresults.h"
#include "tests/packagedownloadservice/executive_recording.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

namespace {

std::string Text(const boost::uuids::uuid& uid)
{
    return SentMessagesServer::Text(uid);
}

} // namespace

TEST(RestoredResults, EndsOfRestoredTransfersBeforeTheFirstSubscriptionGoOutOnIt)
{
    auto server = std::make_unique<SentMessagesServer>();
    SentMessagesServer* sent = server.get();
    CRestoredResults results(std::move(server), {3, std::chrono::minutes(10)});
    boost::uuids::random_generator random;
    const auto first = random(), upload = random(), base = random(), late = random(),
               other = random();
    for (const auto& uid : {first, upload, base, late}) {
        results.NoteRestored(uid);
    }
    // Everything is passed on as it comes.
    results.FinishDownload(other, 3, 2); // not restored: its clients asked for it in this run
    results.FinishDownload(first, 0, 1);
    results.FinishUpload(upload, 0, 1);
    results.FinishDownload(base, 0, 0); // a base its delta follows: not the client's result
    results.FinishDownload(late, 7, 2); // one more than the bound: the oldest goes
    const std::vector<std::string> passedOn = {
        "finish " + Text(other) + " 3 2", "finish " + Text(first) + " 0 1",
        "upload " + Text(upload) + " 0 1", "finish " + Text(base) + " 0 0",
        "finish " + Text(late) + " 7 2"};
    EXPECT_EQ(sent->Messages(), passedOn);

    // A result in a client's queue is kept no more.
    EXPECT_TRUE(results.Queued(first, false));
    EXPECT_FALSE(results.Queued(first, false));
    EXPECT_FALSE(results.Queued(upload, false));
    bool subscribed = false;
    results.SubscribedToAll([&] { subscribed = true; });
    EXPECT_TRUE(subscribed);
    std::vector<std::string> handedOut = passedOn;
    handedOut.push_back("upload " + Text(upload) + " 0 1");
    handedOut.push_back("finish " + Text(late) + " 7 2");
    EXPECT_EQ(sent->Messages(), handedOut);

    // Once a client subscribed to every transfer, ends reach it as they come: nothing is kept
    // for a hand-over.
    results.FinishDownload(first, 0, 1);
    results.SubscribedToAll();
    handedOut.push_back("finish " + Text(first) + " 0 1");
    EXPECT_EQ(sent->Messages(), handedOut);
}

TEST(RestoredResults, KeptEndsExpire)
{
    auto server = std::make_unique<SentMessagesServer>();
    SentMessagesServer* sent = server.get();
    CRestoredResults results(std::move(server), {1000, 0ms});
    const auto uid = boost::uuids::random_generator()();
    results.NoteRestored(uid);
    results.FinishDownload(uid, 0, 1);
    // Kept for no time at all: expired once the clock has moved on.
    const auto kept = std::chrono::system_clock::now();
    while (std::chrono::system_clock::now() == kept) {
    }
    results.SubscribedToAll();
    EXPECT_EQ(sent->Messages().size(), 1u);
    EXPECT_FALSE(results.HasRecord(uid, false));
}

// The records of ends not yet in a client's queue go into the saved jobs file, beside its jobs;
// read back in the next run, they are handed out to the first client that subscribes to every
// transfer, whether or not their transfer was restored.
TEST(RestoredResults, RecordsSavedAndReadBackAreHandedOut)
{
    boost::uuids::random_generator random;
    const auto download = random(), upload = random(), queued = random();
    boost::property_tree::wptree root;
    root.put(L"Job_0.JobType", 2);
    {
        CRestoredResults results(std::make_unique<SentMessagesServer>());
        results.FinishDownload(download, 4, 2);
        results.FinishUpload(upload, 0, 1);
        results.FinishDownload(queued, 0, 1);
        results.Queued(queued, false);
        results.SaveRecords(root);
    }
    ASSERT_EQ(root.size(), 3u);
    EXPECT_FALSE(CRestoredResults::IsRecordKey(root.begin()->first));

    auto server = std::make_unique<SentMessagesServer>();
    SentMessagesServer* sent = server.get();
    CRestoredResults results(std::move(server));
    for (const auto& child : root) {
        if (CRestoredResults::IsRecordKey(child.first)) {
            EXPECT_TRUE(results.RestoreRecord(child.second));
        }
    }
    // Too old, or damaged: not kept.
    boost::property_tree::wptree old = std::next(root.begin())->second;
    old.put(L"finishedAt", 1000);
    EXPECT_FALSE(results.RestoreRecord(old));
    EXPECT_FALSE(results.RestoreRecord(boost::property_tree::wptree()));

    results.SubscribedToAll();
    EXPECT_EQ(sent->Messages(), (std::vector<std::string>{"finish " + Text(download) + " 4 2",
                                                          "upload " + Text(upload) + " 0 1"}));
    // Kept in the file until they are in a queue.
    boost::property_tree::wptree saved;
    results.SaveRecords(saved);
    EXPECT_EQ(saved.size(), 2u);
    results.Queued(download, false);
    results.Queued(upload, true);
    saved.clear();
    results.SaveRecords(saved);
    EXPECT_TRUE(saved.empty());
}

namespace {

// A server with one client that subscribes to every transfer: a transfer's end reaches it once
// it is subscribed.
class OneSubscriberServer : public SentMessagesServer
{
public:
    void FinishDownload(const boost::uuids::uuid& uid, std::int32_t code,
                        std::int32_t outcome) override
    {
        if (subscribed) {
            ++received;
        }
    }
    std::atomic<bool> subscribed{false};
    std::atomic<int> received{0};
};

} // namespace

// A restored transfer ending while a client subscribes to every transfer reaches that client
// once: either as it comes or in the hand-over of the kept results, never both.
TEST(RestoredResults, AnEndDuringTheSubscriptionReachesTheSubscriberOnce)
{
    boost::uuids::random_generator random;
    for (int round = 0; round < 2000; ++round) {
        auto server = std::make_unique<OneSubscriberServer>();
        OneSubscriberServer* client = server.get();
        CRestoredResults results(std::move(server));
        const auto uid = random();
        results.NoteRestored(uid);
        std::atomic<bool> go{false};
        std::thread ending([&] {
            while (!go) {
            }
            results.FinishDownload(uid, 0, 1);
        });
        results.SubscribedToAll([&] {
            client->subscribed = true;
            go = true;
            // Gives the end a chance to come between the subscription and the hand-over.
            std::this_thread::yield();
        });
        ending.join();
        ASSERT_EQ(client->received, 1) << "round " << round;
    }
}
