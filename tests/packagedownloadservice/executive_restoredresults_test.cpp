// The ends of restored transfers that come before any client subscribed to every transfer are
// kept, within bounds, and handed out once one subscribes.
#include <chrono>
#include <memory>
#include <string>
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
    CRestoredResults results(std::move(server), {2, std::chrono::minutes(10)});
    boost::uuids::random_generator random;
    const auto first = random(), upload = random(), base = random(), late = random(),
               other = random();
    for (const auto& uid : {first, upload, base, late}) {
        results.NoteRestored(uid);
    }
    // Everything is passed on as it comes.
    results.FinishDownload(first, 0, 1);
    results.FinishUpload(upload, 0, 1);
    results.FinishDownload(base, 0, 0);  // a base its delta follows: not the client's result
    results.FinishDownload(other, 3, 2); // not restored: its clients asked for it in this run
    results.FinishDownload(late, 7, 2);  // one more than the bound: the oldest goes
    const std::vector<std::string> passedOn = {
        "finish " + Text(first) + " 0 1", "upload " + Text(upload) + " 0 1",
        "finish " + Text(base) + " 0 0", "finish " + Text(other) + " 3 2",
        "finish " + Text(late) + " 7 2"};
    EXPECT_EQ(sent->Messages(), passedOn);

    results.SubscribedToAll();
    std::vector<std::string> handedOut = passedOn;
    handedOut.push_back("upload " + Text(upload) + " 0 1");
    handedOut.push_back("finish " + Text(late) + " 7 2");
    EXPECT_EQ(sent->Messages(), handedOut);

    // Once a client subscribed to every transfer, ends reach it as they come: nothing is kept.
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
    const auto kept = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() == kept) {
    }
    results.SubscribedToAll();
    EXPECT_EQ(sent->Messages().size(), 1u);
}
