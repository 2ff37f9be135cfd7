// The client sends nothing to a service queue that the IPC folder's owner (the service's user)
// does not own: such a file is another member's, which would read every request.
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "tests/client/client_test_support.h"
#include "tests/packagedownloadservice/mq_testfolder.h"

using namespace clienttest;
using namespace std::chrono_literals;

TEST(ClientServiceQueueOwner, AQueueOfAnotherUserGetsNoRequestAndTheClientSaysWhy)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    ScopedIPCFolder folder;
    ServiceQueue service;
    const std::string queue = folder.File(wire::kServerQueueName).string();
    ASSERT_EQ(::chown(queue.c_str(), 65534, static_cast<gid_t>(-1)), 0);

    ClientEvents events;
    auto client = events.MakeClient();
    try {
        client->Connect();
        ADD_FAILURE() << "the request was sent";
    } catch (const CPackageDownloadException& error) {
        EXPECT_NE(std::string(error.what())
                      .find("The service queue is not the service's: '" + queue +
                            "' belongs to user 65534, not to the IPC "
                            "folder's owner 0"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(service.Next(200ms));

    // The folder's owner's queue gets the same client's request.
    ASSERT_EQ(::chown(queue.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
    client->Connect();
    EXPECT_TRUE(service.Next());
}
