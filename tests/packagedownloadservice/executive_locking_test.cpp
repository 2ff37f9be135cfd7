// The operation lock is never held while joining a thread that needs it.
#include <future>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include "tests/packagedownloadservice/executive_environment.h"
#include "tests/packagedownloadservice/executive_fakes.h"
#include "tests/packagedownloadservice/savedjobs_entries.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

namespace {

// A fixed UID, so the job and the progress notification in the last test refer to the same
// transfer.
const boost::uuids::uuid UID =
    boost::uuids::string_generator()(std::string("0a0b0c0d-1111-2222-3333-444455556666"));

// A one-shot signal between two threads.
class Gate
{
public:
    // A std::promise can be satisfied once only; a second Open throws std::future_error.
    void Open() { m_Promise.set_value(); }
    void Wait() { m_Future.wait(); }

private:
    std::promise<void> m_Promise;
    // Declared after m_Promise so the promise exists when its future is taken; shared so more than
    // one thread may Wait.
    std::shared_future<void> m_Future{m_Promise.get_future().share()};
};

int JobCount(CExecutive& executive)
{
    // Starts at -1 so a GetStatus that never writes the count shows up as -1 in the expectations.
    int count = -1;
    bool started = false;
    // Run under RunBounded's 10 s limit because a lock left held would otherwise block this call.
    RunBounded("GetStatus", 10s, [&] { executive.GetStatus(count, started); });
    return count;
}

} // namespace

TEST(ExecutiveLocking, CleanUpLeavesAJobWhoseCompletionHasNotReturned)
{
    ExecutiveEnvironment env;
    FakeParts parts;
    CExecutive executive(parts.Make());
    executive.Start(env.ConfigFolder());

    Gate enterCompletion;
    auto made = std::make_unique<FakeJob>(&executive, JobType::Download, UID);
    FakeJob* job = made.get();
    // The hook blocks the job's completion on the gate, so the job reaches Finished while its
    // completion has not yet returned.
    job->beforeJobFinished = [&] { enterCompletion.Wait(); };
    ExecutiveInspector::AddJob(executive, std::move(made));
    job->Release(JobResult::Success);
    ASSERT_TRUE(job->WaitForState(JobState::Finished, 5s));

    // Finished, but JobFinished not yet called: a request's clean-up must not join it.
    EXPECT_EQ(JobCount(executive), 1);
    // Only now may the completion proceed. It returns within 5 s only if no clean-up is holding
    // the lock while joining it.
    enterCompletion.Open();
    ASSERT_TRUE(job->WaitForCompletionReturned(5s));
    EXPECT_LT(job->CompletionDuration(), 5s);
    EXPECT_EQ(JobCount(executive), 0);
    // The log line shows the clean-up that ran after the completion removed the job.
    EXPECT_TRUE(env.log->Contains("Done deleting finished jobs (remaining: 0)"));
}

TEST(ExecutiveLocking, StopLetsTheListenerFinishARequestThatNeedsTheLock)
{
    ExecutiveEnvironment env;
    FakeParts parts;
    CExecutive executive(parts.Make());
    executive.Start(env.ConfigFolder());
    std::atomic<bool> answered{false};
    // The listener's request calls back into the executive during Stop, so it gets an answer only
    // if Stop does not hold the lock while joining the listener.
    parts.server->listenerRequest = [&](IExecutive& target) {
        int count = 0;
        bool started = false;
        target.GetStatus(count, started);
        answered = true;
    };
    RunBounded("Stop with a listener request", 10s, [&] { executive.Stop(); });
    EXPECT_TRUE(answered);
    EXPECT_EQ(parts.server->m_ShutDowns, 1);
}

TEST(ExecutiveLocking, StopHandlesAJobThatCompletesSuccessfullyMeanwhile)
{
    ExecutiveEnvironment env;
    FakeParts parts;
    CExecutive executive(parts.Make(20s));
    executive.Start(env.ConfigFolder());
    auto made = std::make_unique<FakeJob>(&executive, JobType::Download, UID);
    FakeJob* job = made.get();
    // The transfer had just completed when the save request came.
    job->resultOnSave = JobResult::Success;
    ExecutiveInspector::AddJob(executive, std::move(made));
    ASSERT_TRUE(job->WaitForState(JobState::Running, 5s));

    const auto begin = std::chrono::steady_clock::now();
    RunBounded("Stop with a completing job", 15s, [&] { executive.Stop(); });
    // Stop must end well under the 20 s passed to Make.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_TRUE(env.log->Contains("JobFinished (Download/Success)"));
    // The completion got the lock instead of waiting out its 20 s.
    EXPECT_LT(job->CompletionDuration(), 5s);
    // A completed transfer is not saved for a later start (only its result, which no client
    // has).
    EXPECT_TRUE(HoldsNoTransfer(env.SavedJobs()));
}

TEST(ExecutiveLocking, ProgressAndCompletionGiveUpAfterTheirWaits)
{
    ExecutiveEnvironment env;
    FakeParts parts;
    CExecutive executive(parts.Make(300ms, 50ms));
    executive.Start(env.ConfigFolder());
    auto made = std::make_unique<FakeJob>(&executive, JobType::Upload, UID);
    FakeJob* job = made.get();
    ExecutiveInspector::AddJob(executive, std::move(made));

    Gate holding;
    Gate release;
    // The hook runs inside the request's GetStatus and parks it there. Holding tells the test it
    // has arrived, and release frees it.
    parts.server->onIsStarted = [&] {
        holding.Open();
        release.Wait();
    };
    auto request = std::async(std::launch::async, [&] { JobCount(executive); });
    holding.Wait();

    const auto begin = std::chrono::steady_clock::now();
    // Sent while the request is parked. Each expectation below needs the progress call to wait at
    // least 50 ms, return within 2 s, and reach the server zero times.
    executive.DownloadProgress(TransferNotification{UID, 3, 50.0f, 0, L"name", 10});
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, 50ms);
    EXPECT_LT(waited, 2s);
    EXPECT_EQ(parts.server->m_Progress, 0);

    job->Release(JobResult::Success);
    ASSERT_TRUE(job->WaitForCompletionReturned(5s));
    // The completion likewise waits out its 300 ms before returning.
    EXPECT_GE(job->CompletionDuration(), 300ms);

    release.Open();
    request.get();
    // Cleared because another call would run Open on the already opened holding gate, which
    // throws.
    parts.server->onIsStarted = nullptr;
    executive.UploadProgress(TransferNotification{UID, 7, 100.0f, 0, L"", 0});
    // With the request gone and the hook cleared, progress reaches the server exactly once.
    EXPECT_EQ(parts.server->m_Progress, 1);
}
