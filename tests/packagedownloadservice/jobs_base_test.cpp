// The shared job base: its thread, the count of plug-in tasks it waits for and its UUID.
#include <atomic>
#include <thread>
#include <vector>

#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/jobs/job.h"
#include "tests/plugins/plugin_test_jobs.h"
#include "tests/support/capturing_logger.h"

using namespace DAZodOravazore;

namespace {

// Runs `body` on its thread between Running and Finished, then reports to the executive.
class ThreadedJob : public CJob
{
public:
    ThreadedJob(JobType type, const boost::uuids::uuid& uid, IExecutive* executive)
        : CJob(type, uid, executive)
    {
    }
    // StopThread runs here, before m_Thread itself is destroyed, because destroying a std::thread
    // that is still joinable calls std::terminate.
    ~ThreadedJob() override { StopThread(m_Thread); }
    void Start() override
    {
        // The body runs between Running and Finished. Success is set only after the body returns,
        // and JobFinished comes last, so the executive sees the Finished state and the Success
        // result.
        StartThread(m_Thread, [this] {
            m_State = JobState::Running;
            if (body) {
                body(*this);
            }
            m_Result = JobResult::Success;
            m_State = JobState::Finished;
            m_Executive->JobFinished(this);
        });
    }
    // Stop also goes through StopThread, so SecondStartAndStopOnItsOwnThreadAreRefused can check
    // what happens when it is called from the job's own thread.
    void Stop() override { StopThread(m_Thread); }
    // Lets a test body set how many PluginFinished calls WaitForPlugins must see before it
    // returns.
    void ExpectPlugins(std::int32_t count) { SetPendingPlugins(count); }

    // Optional work run on the job's thread; left empty, the job goes straight to Success.
    std::function<void(ThreadedJob&)> body;

private:
    std::thread m_Thread;
};

} // namespace

// A job that was never started is Idle with a Failure result, has no temporary folder and refuses
// a save. Stop on it changes nothing.
TEST(JobBase, StartsIdleWithFailureAndReportsItsFields)
{
    RecordingExecutive executive;
    const auto uid = boost::uuids::random_generator()();
    ThreadedJob job(JobType::DownloadQuery, uid, &executive);
    EXPECT_EQ(job.GetState(), JobState::Idle);
    EXPECT_EQ(job.GetResult(), JobResult::Failure);
    EXPECT_EQ(job.GetJobType(), JobType::DownloadQuery);
    EXPECT_EQ(job.GetUID(), uid);
    EXPECT_TRUE(job.GetTemporaryFolder().empty());
    EXPECT_FALSE(job.RequestSave());
    job.Stop(); // never started: only Idle
    EXPECT_EQ(job.GetState(), JobState::Idle);
}

// Sixteen plug-in threads call PluginFinished at once. WaitForPlugins may return only after all of
// them, so the count read right after it must be 16. After Stop the state reads Idle again while
// the Success result stays.
TEST(JobBase, WaitsUntilEveryPluginTaskHasEnded)
{
    RecordingExecutive executive;
    ThreadedJob job(JobType::Query, boost::uuids::random_generator()(), &executive);
    constexpr int kPlugins = 16;
    std::atomic<bool> go{false};
    std::atomic<int> ended{0};
    std::vector<std::thread> plugins;
    int endedWhenWaitReturned = -1;
    job.body = [&](ThreadedJob& self) {
        // The count is set before any plug-in thread exists, so no PluginFinished can arrive ahead
        // of it.
        self.ExpectPlugins(kPlugins);
        for (int i = 0; i < kPlugins; ++i) {
            plugins.emplace_back([&] {
                while (!go) {
                    std::this_thread::yield();
                }
                ++ended;
                self.PluginFinished();
            });
        }
        go = true; // all end at once
        self.WaitForPlugins();
        endedWhenWaitReturned = ended;
    };
    job.Start();
    ASSERT_TRUE(executive.WaitForFinished(1, std::chrono::seconds(10)));
    job.Stop();
    for (auto& plugin : plugins) {
        plugin.join();
    }
    EXPECT_EQ(endedWhenWaitReturned, kPlugins);
    EXPECT_EQ(executive.StatesAtFinish(), std::vector<JobState>{JobState::Finished});
    EXPECT_EQ(job.GetState(), JobState::Idle);
    EXPECT_EQ(job.GetResult(), JobResult::Success);
}

// A second Start while the thread runs is refused and logged. So is a Stop called from inside the
// body, since that thread cannot join itself. The job still finishes exactly once.
TEST(JobBase, SecondStartAndStopOnItsOwnThreadAreRefused)
{
    ScopedCapturingLog log;
    RecordingExecutive executive;
    ThreadedJob job(JobType::Query, boost::uuids::random_generator()(), &executive);
    std::atomic<bool> release{false};
    job.body = [&](ThreadedJob& self) {
        self.Stop();
        // Holds the body running until both Start calls have been made, so the second one meets a
        // running job.
        while (!release) {
            std::this_thread::yield();
        }
    };
    job.Start();
    job.Start();
    release = true;
    ASSERT_TRUE(executive.WaitForFinished(1, std::chrono::seconds(10)));
    job.Stop();
    EXPECT_EQ(executive.FinishedJobs().size(), 1u);
    EXPECT_TRUE(log->Contains("Job started twice!", "[J ]"));
    EXPECT_TRUE(log->Contains("Job stopped on its own thread!", "[J ]"));
}

// SetUID stores the value even when its check fails. A second set on an upload logs the nil-UID
// assertion. A set on a download logs only the job-type assertion.
TEST(JobBase, SetUIDChecksAndStoresAllTheSame)
{
    ScopedCapturingLog log;
    RecordingExecutive executive;
    const auto uid = boost::uuids::random_generator()();
    ThreadedJob upload(JobType::Upload, boost::uuids::uuid{}, &executive);
    upload.SetUID(uid);
    EXPECT_EQ(upload.GetUID(), uid);
    EXPECT_TRUE(log->Lines().empty());

    const auto other = boost::uuids::random_generator()();
    upload.SetUID(other);
    EXPECT_EQ(upload.GetUID(), other);
    EXPECT_TRUE(log->Contains("Assertion failed! 'm_UID.is_nil()", "assertion"));

    log.log().Clear();
    ThreadedJob download(JobType::Download, boost::uuids::uuid{}, &executive);
    download.SetUID(uid);
    EXPECT_EQ(download.GetUID(), uid);
    EXPECT_FALSE(log->Contains("m_UID.is_nil()"));
    EXPECT_TRUE(log->Contains("Assertion failed! 'GetJobType() == JobType::Upload", "assertion"));
}

// A reader polls GetUID while the job's thread sets it. Every value seen must be either nil or the
// complete new UID, never a mix of the two.
TEST(JobBase, UIDCanBeReadWhileTheUploadSetsIt)
{
    RecordingExecutive executive;
    ThreadedJob upload(JobType::Upload, boost::uuids::uuid{}, &executive);
    const auto uid = boost::uuids::random_generator()();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const auto seen = upload.GetUID();
            ASSERT_TRUE(seen.is_nil() || seen == uid);
        }
    });
    upload.body = [&](ThreadedJob& self) { self.SetUID(uid); };
    upload.Start();
    ASSERT_TRUE(executive.WaitForFinished(1, std::chrono::seconds(10)));
    stop = true;
    reader.join();
    upload.Stop();
    EXPECT_EQ(upload.GetUID(), uid);
}
