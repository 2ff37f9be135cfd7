// A transfer's write-ahead save (an FTP upload's, before it changes its server) asked for while
// the service stops: the stop saves the transfer itself, so the call fails, but it returns only
// once the stop has asked the transfer to save itself. The transfer then stops, to be resumed,
// instead of failing as if its save had failed. Asked for before the start has made the
// checkpoint, the save waits for it.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include "tests/packagedownloadservice/executive_environment.h"
#include "tests/packagedownloadservice/executive_fakes.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

namespace {

const boost::uuids::uuid kUpload =
    boost::uuids::string_generator()(std::string("21111111-2222-3333-4444-555555555555"));

// Runs a hook inside the stop sequence, after the checkpoint was taken away and before the
// running transfers are asked to save themselves.
class StopHookFactory : public FakeJobFactory
{
public:
    using FakeJobFactory::FakeJobFactory;
    void StopWaitingJobs() override
    {
        if (hook) {
            hook();
        }
    }
    std::function<void()> hook;
};

// A running upload that tells whether the stop has asked it to save itself.
class UploadJob : public FakeJob
{
public:
    explicit UploadJob(IExecutive* executive) : FakeJob(executive, JobType::Upload, kUpload) {}
    bool RequestSave() override
    {
        m_SaveRequested = true;
        return FakeJob::RequestSave();
    }
    bool SaveRequested() const { return m_SaveRequested; }

private:
    std::atomic<bool> m_SaveRequested{false};
};

} // namespace

TEST(ExecutiveSaveNow, ASaveAskedForDuringTheStopReturnsOnceTheTransferIsAskedToSaveItself)
{
    ExecutiveEnvironment env;
    FakeParts parts;
    ExecutiveParts made = parts.Make();
    StopHookFactory* factory = nullptr;
    made.jobFactory = [&factory](IExecutive* executive) {
        auto created = std::make_unique<StopHookFactory>(executive);
        factory = created.get();
        return created;
    };
    CExecutive executive(std::move(made));
    executive.Start(env.ConfigFolder());
    auto job = std::make_unique<UploadJob>(&executive);
    UploadJob* running = job.get();
    ExecutiveInspector::AddJob(executive, std::move(job));
    ASSERT_TRUE(running->WaitForState(JobState::Running, 5s));
    EXPECT_TRUE(executive.SaveTransferStateNow());

    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    bool saved = true;
    bool saveRequestedAtReturn = false;
    std::thread asking;
    factory->hook = [&] {
        asking = std::thread([&] {
            const bool result = executive.SaveTransferStateNow();
            std::lock_guard<std::mutex> lock(mutex);
            saved = result;
            saveRequestedAtReturn = running->SaveRequested();
            returned = true;
            changed.notify_all();
        });
        // A call that does not wait for the stop's request returns meanwhile.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, 1s, [&] { return returned; });
    };
    RunBounded("Stop", 60s, [&] { executive.Stop(); });
    asking.join();
    // The destructor's stop sequence asks nothing more.
    factory->hook = nullptr;
    EXPECT_FALSE(saved);
    EXPECT_TRUE(saveRequestedAtReturn);
}

// A transfer restored at the start runs before the checkpoint is made: its save waits for the
// checkpoint instead of failing.
TEST(ExecutiveSaveNow, ASaveAskedForBeforeTheCheckpointIsMadeWaitsForIt)
{
    ExecutiveEnvironment env;
    FakeParts parts;
    CExecutive executive(parts.Make());
    std::atomic<bool> saved{false};
    std::thread asking([&] { saved = executive.SaveTransferStateNow(); });
    executive.Start(env.ConfigFolder());
    asking.join();
    EXPECT_TRUE(saved);
    RunBounded("Stop", 60s, [&] { executive.Stop(); });
}
