#pragma once
// The queue shape and scratch IPC folder the tests of the service's queue-file access share:
// queues the message-queue library makes there, opened through the service's own access.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/ipc_folder.h"
#include "platform/queue_file.h"
#include "tests/packagedownloadservice/mq_testfolder.h"

constexpr std::size_t kMessages = 25;
constexpr std::size_t kSize = 10240;

inline hv::platform::CQueueFile::Clock::time_point Soon()
{
    return hv::platform::CQueueFile::Clock::now() + std::chrono::milliseconds(300);
}

class QueueFileFixture : public testing::Test
{
protected:
    std::string Path(const std::string& name) const { return folder.File(name).string(); }

    std::unique_ptr<hv::platform::MessageQueue> LibraryQueue(const std::string& name)
    {
        return hv::platform::CreateQueue(name, kMessages, kSize);
    }

    std::unique_ptr<hv::platform::CQueueFile> Open(const std::string& name)
    {
        std::string reason;
        auto queue = hv::platform::CQueueFile::Open(Path(name), kMessages, kSize, reason);
        EXPECT_TRUE(queue) << reason;
        return queue;
    }

    ScopedIPCFolder folder;
};
