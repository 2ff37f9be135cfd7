// A download whose query does not end in an answer ends for its client all the same: with
// "other failure" under the UUID the client asked for, or with "cancelled" when the client
// cancelled it meanwhile. A download asked for again after its cancel hears only its own end.
#include <functional>
#include <ostream>
#include <string>
#include <vector>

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
protected:
    ExecutiveQueryEnds() { m_Exec.Start(); }

    // Requests the download and returns the query whose end is tested: the download's own, or
    // for a delta the query of its base.
    SteeredQueryJob* QueryToEnd()
    {
        m_Exec.executive->DownloadPackage(m_Requested, {}, {});
        SteeredQueryJob* query = m_Factory->Query(m_Requested);
        if (!query || !GetParam().forDelta) {
            return query;
        }
        const boost::uuids::uuid base = boost::uuids::random_generator()();
        query->Answer(DeltaOf(base, m_Requested));
        if (!query->WaitForCompletionReturned(10s)) {
            return nullptr;
        }
        // The base is queried for the delta's download.
        return m_Factory->Query(base);
    }

    // Ends the query without an answer the executive could take.
    void EndWithoutAnswer(SteeredQueryJob& query)
    {
        if (GetParam().busy) {
            auto held = ExecutiveInspector::HoldLock(*m_Exec.executive);
            query.Answer(BaseOnly(query.GetUID()));
            ASSERT_TRUE(query.WaitForCompletionReturned(10s));
        } else {
            query.Answer(std::nullopt);
            ASSERT_TRUE(query.WaitForCompletionReturned(10s));
        }
    }

    // Cancels the download and asks for it again while its cancelled query ends: still
    // running, or (busy) answered and waiting for the service. `afterRequest` runs just after
    // the new request.
    void AskAgainWhileCancelledQueryEnds(SteeredQueryJob& query,
                                         const std::function<void()>& afterRequest)
    {
        m_Exec.executive->CancelDownload(m_Requested);
        if (GetParam().busy) {
            auto held = ExecutiveInspector::HoldLock(*m_Exec.executive);
            query.Answer(BaseOnly(query.GetUID()));
            m_Exec.executive->DownloadPackage(m_Requested, {}, {});
            afterRequest();
        } else {
            m_Exec.executive->DownloadPackage(m_Requested, {}, {});
            afterRequest();
            query.Answer(std::nullopt);
        }
        ASSERT_TRUE(query.WaitForCompletionReturned(10s));
    }

    // Answers the download's new query with the package itself and returns the download that
    // starts, null when none does. `queriesBefore` queries were made before the new request.
    FakeJob* AnswerNewQuery(int queriesBefore)
    {
        if (m_Factory->QueriesMade(m_Requested) != queriesBefore + 1) {
            ADD_FAILURE() << "the download asked for again was ignored";
            return nullptr;
        }
        SteeredQueryJob* again = m_Factory->Query(m_Requested);
        again->Answer(BaseOnly(m_Requested));
        EXPECT_TRUE(again->WaitForCompletionReturned(10s));
        return m_Factory->Transfer(m_Requested);
    }

    // Fails the download that the new query started.
    static void FailDownload(FakeJob* download)
    {
        ASSERT_NE(download, nullptr) << "the download asked for again was taken as cancelled";
        download->Release(JobResult::Failure);
        ASSERT_TRUE(download->WaitForCompletionReturned(10s));
    }

    // The finished messages sent under the requested UUID: "<code> <outcome>".
    std::vector<std::string> Finishes() const
    {
        const std::string prefix = "finish " + SentMessagesServer::Text(m_Requested) + " ";
        std::vector<std::string> finishes;
        for (const std::string& message : m_Exec.server->Messages()) {
            if (message.rfind(prefix, 0) == 0) {
                finishes.push_back(message.substr(prefix.size()));
            }
        }
        return finishes;
    }

    bool WaitForFinish(const std::string& result) const
    {
        return m_Exec.server->WaitForMessage(
            "finish " + SentMessagesServer::Text(m_Requested) + " " + result, 3s);
    }

    SteeredJobFactory* m_Factory = nullptr;
    ExecutiveWithRecorder m_Exec{SteeredJobs(m_Factory), 100ms};
    const boost::uuids::uuid m_Requested = boost::uuids::random_generator()();
};

TEST_P(ExecutiveQueryEnds, DownloadEndsForItsClient)
{
    SteeredQueryJob* query = QueryToEnd();
    ASSERT_NE(query, nullptr);
    EndWithoutAnswer(*query);
    EXPECT_TRUE(WaitForFinish("7 2")) << "the client waits for ever";
}

// The client that cancelled learns that its download was cancelled, and a later download of
// the same package is a download like any other.
TEST_P(ExecutiveQueryEnds, CancelledDownloadEndsAsCancelled)
{
    SteeredQueryJob* query = QueryToEnd();
    ASSERT_NE(query, nullptr);
    m_Exec.executive->CancelDownload(m_Requested);
    EndWithoutAnswer(*query);
    EXPECT_TRUE(WaitForFinish("4 2")) << "the client that cancelled hears another result";
    EXPECT_EQ(Finishes().size(), 1u);

    const int queriesBefore = m_Factory->QueriesMade(m_Requested);
    m_Exec.executive->DownloadPackage(m_Requested, {}, {});
    FailDownload(AnswerNewQuery(queriesBefore));
    EXPECT_EQ(Finishes(), (std::vector<std::string>{"4 2", "7 2"}));
}

// A download asked for again while its cancelled query is still ending is served by new jobs:
// its client hears their end only, not the cancel of the earlier request.
TEST_P(ExecutiveQueryEnds, DownloadAskedForAgainAfterItsCancelHearsOnlyItsOwnEnd)
{
    SteeredQueryJob* query = QueryToEnd();
    ASSERT_NE(query, nullptr);
    const int queriesBefore = m_Factory->QueriesMade(m_Requested);
    AskAgainWhileCancelledQueryEnds(*query, [] {});
    FailDownload(AnswerNewQuery(queriesBefore));
    EXPECT_EQ(Finishes(), std::vector<std::string>{"7 2"});
}

// A cancel of the download asked for again reaches its new query, not the one it replaced.
TEST_P(ExecutiveQueryEnds, CancelOfADownloadAskedForAgainReachesItsNewQuery)
{
    SteeredQueryJob* query = QueryToEnd();
    ASSERT_NE(query, nullptr);
    const int queriesBefore = m_Factory->QueriesMade(m_Requested);
    AskAgainWhileCancelledQueryEnds(*query,
                                    [this] { m_Exec.executive->CancelDownload(m_Requested); });
    EXPECT_EQ(AnswerNewQuery(queriesBefore), nullptr) << "the cancel missed the new download";
    EXPECT_EQ(Finishes(), std::vector<std::string>{"4 2"});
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
