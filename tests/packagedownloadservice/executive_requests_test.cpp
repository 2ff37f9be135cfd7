/*
 * Tests the executive built purely from fakes. A refresh reads the map package path from the
 * registry again and keeps it even when the directory's refresh fails. The statistics count
 * running downloads and uploads but leave queries out.
 */
#include <string>

#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include "tests/packagedownloadservice/executive_environment.h"
#include "tests/packagedownloadservice/executive_fakes.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

TEST(ExecutiveRequests, RefreshReadsTheMapPackagePathAgain)
{
    ExecutiveEnvironment env;
    FakeParts parts;
    CExecutive executive(parts.Make());
    executive.Start(env.ConfigFolder());
    // Start itself refreshes the directory once.
    ASSERT_EQ(parts.directory->refreshed.size(), 1u);

    env.WriteRegistry(env.Path("other-maps"), env.Path("ipc"));
    // The fake directory is made to fail the refresh. The failure is logged as an error, yet the
    // executive still takes the new path.
    parts.directory->refreshFailure = "bad folder";
    executive.RefreshPackageDirectory();
    ASSERT_EQ(parts.directory->refreshed.size(), 2u);
    EXPECT_EQ(parts.directory->refreshed[1].string(), env.Path("other-maps"));
    EXPECT_EQ(ExecutiveInspector::MapPackagePath(executive), env.WPath("other-maps"));
    EXPECT_TRUE(env.log->Contains(
        "CMapDirectoryException! Specified path 'bad folder' is not a directory!", "[E ]"));
}

TEST(ExecutiveRequests, StatisticsCountRunningTransfersOnly)
{
    ExecutiveEnvironment env;
    FakeParts parts;
    CExecutive executive(parts.Make());
    executive.Start(env.ConfigFolder());
    // All five jobs share one fixed UUID, so the counts below are told apart by job type alone.
    const boost::uuids::uuid uid =
        boost::uuids::string_generator()(std::string("01234567-89ab-cdef-0123-456789abcdef"));
    std::vector<FakeJob*> jobs;
    for (const JobType type : {JobType::Download, JobType::Upload, JobType::Upload, JobType::Query,
                               JobType::DownloadQuery}) {
        auto job = std::make_unique<FakeJob>(&executive, type, uid);
        jobs.push_back(job.get());
        ExecutiveInspector::AddJob(executive, std::move(job));
    }
    for (FakeJob* job : jobs) {
        // Waits for every job to be Running first, since only running transfers are counted.
        ASSERT_TRUE(job->WaitForState(JobState::Running, 5s));
    }
    // The outputs start non-zero, or at -1, so the checks prove GetStatistics overwrote them. The
    // result is totals of 0, two uploads and one download, with the Query and DownloadQuery jobs
    // left out.
    std::uint64_t bytes = 1, packages = 1, upBytes = 1, upPackages = 1;
    int activeUploads = -1, activeDownloads = -1;
    executive.GetStatistics(bytes, packages, upBytes, upPackages, activeUploads, activeDownloads);
    EXPECT_EQ(bytes + packages + upBytes + upPackages, 0u);
    EXPECT_EQ(activeUploads, 2);
    EXPECT_EQ(activeDownloads, 1);
    for (FakeJob* job : jobs) {
        job->Release(JobResult::Failure);
    }
}
