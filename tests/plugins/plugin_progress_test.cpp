// The byte counter that turns a transfer's counts into progress reports of its job.
#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "plugins/transferprogress.h"
#include "tests/plugins/plugin_test_jobs.h"

using namespace DAZodOravazore;

namespace {

struct ProgressFixture : ::testing::Test
{
    RecordingExecutive executive;
    // The progress is bound to the job and to the job's interrupt flag, so every report and
    // interrupt check goes through this job.
    TestTransferJob job{JobType::Download, boost::uuids::random_generator()(), &executive};
    CTransferProgress progress;
    ProgressFixture()
    {
        progress.m_Job = &job;
        progress.m_InterruptFlag = job.InterruptFlag();
    }
};

} // namespace

TEST_F(ProgressFixture, CountsAndReportsPercentCappedAt100)
{
    progress.m_TotalBytes = 1000;
    // The count resumes at 250 of 1000. Adding 250 gives 500, reported as 50%. Adding 600 gives
    // 1100, which is counted in full but reported as a capped 100%. Each add sends exactly one
    // report.
    progress.m_TransferredBytes = 250; // resumed
    progress.AddDownloaded(250);
    progress.AddDownloaded(600);
    EXPECT_EQ(progress.m_TransferredBytes, 1100u);
    const auto sent = executive.Notifications();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].m_UID, job.GetUID());
    EXPECT_EQ(sent[0].m_State, 3);
    EXPECT_FLOAT_EQ(sent[0].m_Progress, 50.0f);
    EXPECT_EQ(sent[0].m_ProgressValue, 0u);
    EXPECT_EQ(sent[0].m_Name, L"Test package");
    EXPECT_FLOAT_EQ(sent[1].m_Progress, 100.0f);
}

TEST_F(ProgressFixture, NothingWithoutTotalOrJob)
{
    // With no total, nothing is counted or reported. With a null job, neither adds nor pause
    // changes have any effect.
    progress.AddDownloaded(500);
    EXPECT_EQ(progress.m_TransferredBytes, 0u);
    progress.m_TotalBytes = 1000;
    progress.m_Job = nullptr;
    progress.AddDownloaded(500);
    progress.SetDownloadPaused(true);
    EXPECT_EQ(progress.m_TransferredBytes, 0u);
    EXPECT_EQ(executive.NotificationCount(), 0u);
}

TEST_F(ProgressFixture, PauseIsRecordedAndReportedOnlyWhenSet)
{
    progress.m_TotalBytes = 1000;
    // Setting the pause reports state 4 at 0% and marks the job paused. Clearing it sends no
    // report, and the next count reports state 3 again.
    progress.SetDownloadPaused(true);
    EXPECT_TRUE(job.IsPaused());
    progress.AddDownloaded(100);
    progress.SetDownloadPaused(false);
    EXPECT_FALSE(job.IsPaused());
    progress.AddDownloaded(100);
    const auto sent = executive.Notifications();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].m_State, 4);
    EXPECT_FLOAT_EQ(sent[0].m_Progress, 0.0f);
    EXPECT_EQ(sent[1].m_State, 4); // counting while paused reports the pause
    EXPECT_EQ(sent[2].m_State, 3);
}

TEST(TransferProgress, UploadPauseReportsTheTotal)
{
    RecordingExecutive executive;
    TestTransferJob job{JobType::Upload, boost::uuids::random_generator()(), &executive};
    CTransferProgress progress;
    progress.m_Job = &job;
    progress.m_TotalBytes = 4096;
    // An upload pause reports the total as its size. Clearing the pause sends nothing and leaves
    // the job unpaused.
    progress.SetUploadPaused(true);
    progress.SetUploadPaused(false);
    const auto sent = executive.Notifications();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].m_State, 4);
    EXPECT_EQ(sent[0].m_Size, 4096u);
    EXPECT_FALSE(job.IsPaused());
}

TEST_F(ProgressFixture, InterruptFollowsTheJob)
{
    EXPECT_FALSE(progress.IsInterrupted());
    // The interrupt is read through the flag pointer, so the job's cancel is seen at once. A null
    // pointer reads as not interrupted.
    job.RequestCancel();
    EXPECT_TRUE(progress.IsInterrupted());
    progress.m_InterruptFlag = nullptr;
    EXPECT_FALSE(progress.IsInterrupted());
}
