// A download whose query does not end in an answer ends for its client all the same: with
// "other failure" under the UUID the client asked for, or with "cancelled" when the client
// cancelled it meanwhile.
#include <algorithm>
#include <ostream>
#include <string>

#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "tests/packagedownloadservice/executive_recording.h"
#include "tests/packagedownloadservice/executive_steeredjobs.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

namespace {

struct QueryEnd
{
    const char* what;
    // The query serves a delta whose base it looks for.
    bool forDelta;
    // The query ends while the service stays busy longer than a completion waits.
    bool busy;
};

void PrintTo(const QueryEnd& end, std::ostream* out)
{
    *out << end.what;
}

class ExecutiveQueryEnds : public testing::TestWithParam<QueryEnd>
{
};

// Requests a download and returns the query whose end is tested: the download's own, or for a
// delta the query of its base.
SteeredQueryJob* QueryToEnd(ExecutiveWithRecorder& exec, SteeredJobFactory& factory,
                            const boost::uuids::uuid& requested, bool forDelta)
{
    exec.executive->DownloadPackage(requested, {}, {});
    SteeredQueryJob* query = factory.Query(requested);
    if (!query || !forDelta) {
        return query;
    }
    const boost::uuids::uuid base = boost::uuids::random_generator()();
    query->Answer(DeltaOf(base, requested));
    if (!query->WaitForCompletionReturned(10s)) {
        return nullptr;
    }
    // The base is queried for the delta's download.
    return factory.Query(base);
}

// Ends the query without an answer the executive could take.
void EndWithoutAnswer(ExecutiveWithRecorder& exec, SteeredQueryJob& query, bool busy)
{
    if (busy) {
        auto held = ExecutiveInspector::HoldLock(*exec.executive);
        query.Answer(BaseOnly(query.GetUID()));
        ASSERT_TRUE(query.WaitForCompletionReturned(10s));
    } else {
        query.Answer(std::nullopt);
        ASSERT_TRUE(query.WaitForCompletionReturned(10s));
    }
}

TEST_P(ExecutiveQueryEnds, DownloadEndsForItsClient)
{
    SteeredJobFactory* factory = nullptr;
    ExecutiveWithRecorder exec(SteeredJobs(factory), 100ms);
    exec.Start();
    const boost::uuids::uuid requested = boost::uuids::random_generator()();
    SteeredQueryJob* query = QueryToEnd(exec, *factory, requested, GetParam().forDelta);
    ASSERT_NE(query, nullptr);
    EndWithoutAnswer(exec, *query, GetParam().busy);
    EXPECT_TRUE(
        exec.server->WaitForMessage("finish " + SentMessagesServer::Text(requested) + " 7 2", 3s))
        << "the client waits for ever";
}

// The client that cancelled learns that its download was cancelled, and a later download of
// the same package is a download like any other.
TEST_P(ExecutiveQueryEnds, CancelledDownloadEndsAsCancelled)
{
    SteeredJobFactory* factory = nullptr;
    ExecutiveWithRecorder exec(SteeredJobs(factory), 100ms);
    exec.Start();
    const boost::uuids::uuid requested = boost::uuids::random_generator()();
    const std::string cancelled = "finish " + SentMessagesServer::Text(requested) + " 4 2";
    SteeredQueryJob* query = QueryToEnd(exec, *factory, requested, GetParam().forDelta);
    ASSERT_NE(query, nullptr);
    exec.executive->CancelDownload(requested);
    EndWithoutAnswer(exec, *query, GetParam().busy);
    EXPECT_TRUE(exec.server->WaitForMessage(cancelled, 3s))
        << "the client that cancelled hears another result";
    const auto finishes = [&] {
        const auto messages = exec.server->Messages();
        return std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
            return message.rfind("finish ", 0) == 0;
        });
    };
    EXPECT_EQ(finishes(), 1);

    exec.executive->DownloadPackage(requested, {}, {});
    SteeredQueryJob* again = factory->Query(requested);
    ASSERT_NE(again, query);
    again->Answer(BaseOnly(requested));
    ASSERT_TRUE(again->WaitForCompletionReturned(10s));
    FakeJob* download = factory->Transfer(requested);
    ASSERT_NE(download, nullptr) << "the later download was taken as cancelled";
    EXPECT_EQ(finishes(), 1);
    download->Release(JobResult::Failure);
}

INSTANTIATE_TEST_SUITE_P(Queries, ExecutiveQueryEnds,
                         testing::Values(QueryEnd{"QueryFails", false, false},
                                         QueryEnd{"ServiceBusy", false, true},
                                         QueryEnd{"BaseQueryFails", true, false},
                                         QueryEnd{"BaseQueryWhileBusy", true, true}),
                         [](const testing::TestParamInfo<QueryEnd>& info) {
                             return std::string(info.param.what);
                         });

} // namespace
