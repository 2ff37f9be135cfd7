#pragma once
// What the download, upload and saved-job tests share: a recording executive, the real job
// factory, fast simulated servers and a scratch temporary folder.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/jobs/jobfactory.h"
#include "plugins/dummynetworkplugin.h"
#include "tests/plugins/plugin_test_jobs.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

struct TransferJobFixture : ::testing::Test
{
    ScopedCapturingLog log;
    RecordingExecutive executive;
    CJobFactory factory{&executive};
    ScratchFolder temp;
    boost::uuids::uuid uid = boost::uuids::random_generator()();

    TransferJobFixture()
    {
        DAZodOravazore::CDummyNetworkPlugin::SetDelays(std::chrono::milliseconds(5),
                                                       std::chrono::milliseconds(1));
    }
    ~TransferJobFixture() override
    {
        DAZodOravazore::CDummyNetworkPlugin::SetDelays(std::chrono::milliseconds(3000),
                                                       std::chrono::milliseconds(100));
    }

    // A new job of the factory, as its concrete class.
    template <typename Job> std::unique_ptr<Job> Make(JobType type, const boost::uuids::uuid& id)
    {
        std::unique_ptr<DAZodOravazore::IJob> job =
            factory.CreateJob(type, id, temp.path().wstring());
        auto* concrete = dynamic_cast<Job*>(job.get());
        EXPECT_NE(concrete, nullptr);
        job.release();
        return std::unique_ptr<Job>(concrete);
    }

    // Starts the job and waits for its end; the job is joined afterwards.
    void Run(DAZodOravazore::IJob& job)
    {
        const std::size_t finished = executive.FinishedJobs().size();
        job.Start();
        ASSERT_TRUE(executive.WaitForFinished(finished + 1, std::chrono::seconds(20)));
        job.Stop();
        EXPECT_EQ(executive.StatesAtFinish().back(), JobState::Finished);
        EXPECT_EQ(job.GetState(), JobState::Idle);
    }

    // Starts the job and waits until its transfer has reported progress.
    void StartTransfer(DAZodOravazore::IJob& job)
    {
        const std::size_t before = executive.NotificationCount();
        job.Start();
        ASSERT_TRUE(executive.WaitForNotifications(before + 3, std::chrono::seconds(10)));
    }

    boost::filesystem::path MakeFile(const std::string& name)
    {
        const auto file = temp.path() / name;
        std::ofstream(file.string()) << "archive bytes";
        return file;
    }
};

inline ServerAddress DummyServer()
{
    return ServerAddress{L"dummy://packages", {{L"forcePresent", L"true"}}};
}
