// A download whose query does not end in an answer ends for its client all the same: with
// "other failure" under the UUID the client asked for.
#include <ostream>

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

TEST_P(ExecutiveQueryEnds, DownloadEndsForItsClient)
{
    SteeredJobFactory* factory = nullptr;
    ExecutiveWithRecorder exec(SteeredJobs(factory), 100ms);
    exec.Start();
    boost::uuids::random_generator random;
    const boost::uuids::uuid requested = random();
    exec.executive->DownloadPackage(requested, {}, {});
    SteeredQueryJob* query = factory->Query(requested);
    ASSERT_NE(query, nullptr);
    if (GetParam().forDelta) {
        const boost::uuids::uuid base = random();
        query->Answer(DeltaOf(base, requested));
        ASSERT_TRUE(query->WaitForCompletionReturned(10s));
        // The base is queried for the delta's download.
        query = factory->Query(base);
        ASSERT_NE(query, nullptr);
    }
    if (GetParam().busy) {
        auto busy = ExecutiveInspector::HoldLock(*exec.executive);
        query->Answer(BaseOnly(query->GetUID()));
        ASSERT_TRUE(query->WaitForCompletionReturned(10s));
    } else {
        query->Answer(std::nullopt);
    }
    EXPECT_TRUE(
        exec.server->WaitForMessage("finish " + SentMessagesServer::Text(requested) + " 7 2", 3s))
        << "the client waits for ever";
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
