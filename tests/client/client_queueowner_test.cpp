// The client sends nothing to a service queue file that is not the service's own as the
// service made it: another user's file, a file the service gave up (closed to the group, as
// the service closes every file before it loses the name, so that a link a member kept and
// renamed into the queue's place is refused) or a file that others may open. The file that was
// opened is the one checked, and the client says which property failed. Links do not count.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "tests/client/client_test_support.h"
#include "tests/packagedownloadservice/mq_testfolder.h"

using namespace clienttest;
using namespace std::chrono_literals;

namespace {

struct UntrustedQueue
{
    const char* name;
    // Makes the queue file at `queue` untrusted; `undo` makes it trusted again.
    std::function<void(const std::string& queue)> make;
    std::function<void(const std::string& queue)> undo;
    const char* says; // follows "The service queue '<path>' is not the service's: "
};

const UntrustedQueue kUntrusted[] = {
    {"AnotherUsersFile",
     [](const std::string& queue) { ASSERT_EQ(::chown(queue.c_str(), 65534, -1), 0); },
     [](const std::string& queue) { ASSERT_EQ(::chown(queue.c_str(), ::geteuid(), -1), 0); },
     "it belongs to user 'nobody' (65534), not to the IPC folder's owner 'root' (0)"},
    {"ClosedToTheGroup",
     [](const std::string& queue) { ASSERT_EQ(::chmod(queue.c_str(), 0600), 0); },
     [](const std::string& queue) { ASSERT_EQ(::chmod(queue.c_str(), 0660), 0); },
     "its group may not use it (mode 0600): a file its owner gave up"},
    {"OpenToOthers", [](const std::string& queue) { ASSERT_EQ(::chmod(queue.c_str(), 0666), 0); },
     [](const std::string& queue) { ASSERT_EQ(::chmod(queue.c_str(), 0660), 0); },
     "others may access it (mode 0666)"},
};

class ClientServiceQueueOwner : public testing::TestWithParam<UntrustedQueue>
{
};

} // namespace

TEST_P(ClientServiceQueueOwner, AnUntrustedQueueGetsNoRequestAndTheClientSaysWhy)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file to another user needs root";
    }
    ScopedIPCFolder folder;
    ServiceQueue service;
    const std::string queue = folder.File(wire::kServerQueueName).string();
    GetParam().make(queue);

    ClientEvents events;
    auto client = events.MakeClient();
    try {
        client->Connect();
        ADD_FAILURE() << "the request was sent";
    } catch (const CPackageDownloadException& error) {
        EXPECT_NE(
            std::string(error.what())
                .find("The service queue '" + queue + "' is not the service's: " + GetParam().says),
            std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(service.Next(200ms));

    // The same file as the service made it gets the same client's request.
    GetParam().undo(queue);
    client->Connect();
    EXPECT_TRUE(service.Next());
}

INSTANTIATE_TEST_SUITE_P(Untrusted, ClientServiceQueueOwner, testing::ValuesIn(kUntrusted),
                         [](const testing::TestParamInfo<UntrustedQueue>& info) {
                             return std::string(info.param.name);
                         });

// A second link to the file the service uses gives its maker nothing that group write does
// not: the client sends to it.
TEST(ClientServiceQueueLinks, AQueueWithASecondLinkGetsTheRequest)
{
    ScopedIPCFolder folder;
    ServiceQueue service;
    const std::string queue = folder.File(wire::kServerQueueName).string();
    ASSERT_EQ(::link(queue.c_str(), (queue + ".x").c_str()), 0);
    ClientEvents events;
    auto client = events.MakeClient();
    client->Connect();
    EXPECT_TRUE(service.Next());
}
