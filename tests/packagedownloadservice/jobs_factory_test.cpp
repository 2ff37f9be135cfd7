// Creating jobs by type and rebuilding them from saved entries.
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/jobs/jobfactory.h"
#include "packagedownloadservice/jobs/queryjob.h"
#include "tests/plugins/plugin_test_jobs.h"
#include "tests/support/capturing_logger.h"

using boost::property_tree::wptree;

namespace {

// Returns the message of the std::exception that RestoreJob throws, or "restored" when it throws
// none, so each case can compare message texts.
std::string RestoreError(CJobFactory& factory, const wptree& entry)
{
    try {
        factory.RestoreJob(entry);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "restored";
}

} // namespace

// A type number outside the known job types gives no job and logs exactly one error-level line.
TEST(JobFactory, UnknownTypeGivesNoJob)
{
    ScopedCapturingLog log;
    RecordingExecutive executive;
    CJobFactory factory(&executive);
    EXPECT_FALSE(
        factory.CreateJob(static_cast<JobType>(4), boost::uuids::random_generator()(), L"/tmp"));
    const auto lines = log->Matching("Unknown job type!", "[JF]");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Error);
}

// A missing type, the Query type, or a type number out of range each throws with a message naming
// the cause. Type text that is not an integer, including an empty one, throws ptree_bad_data from
// the property tree's own conversion.
TEST(JobFactory, RestoreRefusesEntriesItCannotRebuild)
{
    RecordingExecutive executive;
    CJobFactory factory(&executive);
    const std::pair<const wchar_t*, std::string> cases[] = {
        {nullptr, "Persisted job does not include its job type (old file format?)!"},
        {L"0", "Unexpected job type (JobType::Query)"},
        {L"7", "Unknown job type '7'!"},
        {L"-1", "Unknown job type '-1'!"},
    };
    for (const auto& [type, message] : cases) {
        wptree entry;
        entry.put(L"uid", L"00000000-0000-0000-0000-000000000000");
        if (type) {
            entry.put(L"JobType", type);
        }
        EXPECT_EQ(RestoreError(factory, entry), message);
    }
    for (const wchar_t* type : {L"two", L"2x", L""}) {
        wptree entry;
        entry.put(L"JobType", type);
        EXPECT_THROW(factory.RestoreJob(entry), boost::property_tree::ptree_bad_data);
    }
}

// A download saved before its transfer began comes back as the download query that brings it,
// asking the server its request named.
TEST(JobFactory, DownloadSavedBeforeItsTransferIsRestoredAsItsQuery)
{
    RecordingExecutive executive;
    CJobFactory factory(&executive);
    const boost::uuids::uuid uid = boost::uuids::random_generator()();
    wptree entry;
    // Saved under the DownloadQuery type, the entry comes back as a CQueryJob with that same type
    // and UID.
    entry.put(L"JobType", static_cast<int>(JobType::DownloadQuery));
    entry.put(L"uid", uid);
    // Only the request's server is saved, so the restored query asks that server and its delta
    // server stays empty.
    entry.put(L"server.address", L"http://127.0.0.1:1/maps");
    const auto job = factory.RestoreJob(entry);
    auto* query = dynamic_cast<DAZodOravazore::CQueryJob*>(job.get());
    ASSERT_TRUE(query);
    EXPECT_EQ(query->GetJobType(), JobType::DownloadQuery);
    EXPECT_EQ(query->GetUID(), uid);
    EXPECT_EQ(query->GetServer().m_Address, L"http://127.0.0.1:1/maps");
    EXPECT_TRUE(query->GetDeltaServer().m_Address.empty());
}
