// The client against a separate service process (the fake service): connecting before and
// after the service starts, the answers, and reconnecting after the service restarts.
#include <fstream>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include "tests/client/client_test_support.h"
#include "tests/packagedownloadservice/mq_testfolder.h"
#include "tests/support/capturing_logger.h"

using namespace clienttest;

namespace {

// A fixed package id, so the package the fake service answers for can be compared with the one the
// test asked for.
const boost::uuids::uuid kUid =
    boost::uuids::string_generator()("00112233-4455-6677-8899-aabbccddeeff");

// The request types the fake service logged, in order.
std::vector<int> LoggedTypes(const boost::filesystem::path& log)
{
    std::vector<int> types;
    std::ifstream file(log.string());
    std::string line;
    // A log that is missing or unreadable fails to open and gives an empty list, which the waiting
    // loop in the restart test relies on while the service has not written yet.
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        int type = 0;
        std::string queue;
        // A line such as "8 HV_00000042" gives type 8 and that queue name; a line that does not
        // parse leaves type 0 and an empty queue, so the check below fails for it.
        fields >> type >> queue;
        EXPECT_EQ(queue, ReplyQueueName());
        types.push_back(type);
    }
    return types;
}

class ClientConnection : public ::testing::Test
{
protected:
    // Waiting for readiness keeps a Connect right after this call from racing the service's start.
    std::unique_ptr<ServiceProcess> StartService()
    {
        auto service = StartFakeService(m_Folder.Path().string(), m_RequestLog.string());
        EXPECT_TRUE(service->WaitReady());
        return service;
    }

    ScopedIPCFolder m_Folder;
    // Members are initialised in declaration order, so m_Folder already exists when the log's path
    // is built from it.
    boost::filesystem::path m_RequestLog = m_Folder.File("requests.log");
    ScopedCapturingLog m_Log;
    ClientEvents m_Events;
};

} // namespace

TEST_F(ClientConnection, ConnectBeforeAndAfterTheServiceStarts)
{
    auto client = m_Events.MakeClient();
    try {
        client->Connect();
        FAIL() << "no exception";
    } catch (const CPackageDownloadLocalCommunicationError& e) {
        // No service is running yet, so Connect throws; the checks below show that the reply queue
        // was still made in the folder and logged once.
        EXPECT_EQ(e.GetErrorCode(), 7);
    }
    EXPECT_FALSE(client->IsConnected());
    EXPECT_TRUE(boost::filesystem::exists(m_Folder.File(ReplyQueueName())));
    EXPECT_TRUE(
        m_Log->Contains("Interprocess emulation folder: '" + m_Folder.Path().string() + "'"));
    EXPECT_EQ(m_Log->Matching("MQ name: " + ReplyQueueName()).size(), 1u);

    auto service = StartService();
    // This second Connect reuses the queue made by the failed one, since only one "MQ name" line
    // is logged in all.
    client->Connect();
    EXPECT_TRUE(client->IsConnected());
    ASSERT_TRUE(m_Events.WaitForCount(1));
    EXPECT_EQ(m_Events.versions.at(0).m_Version, "Fake service 45.0");
    // The same queue and receiver were used again.
    EXPECT_EQ(m_Log->Matching("MQ name").size(), 1u);

    client->QueryServerStats();
    client->QueryServerConfigurationFilePath();
    client->QueryPackage(kUid);
    client->SubscribeToDownloads();
    client->UnsubscribeFromDownloads();
    ASSERT_TRUE(m_Events.WaitForCount(4));
    EXPECT_EQ(m_Events.statistics.at(0).m_DownloadedBytes, 1000u);
    EXPECT_EQ(m_Events.statistics.at(0).m_ActiveDownloads, 6);
    EXPECT_EQ(m_Events.configs.at(0).m_ConfigurationPath.string(), "/etc/fake service/config.xml");
    EXPECT_EQ(m_Events.packages.at(0).m_BasePackage.m_UID, kUid);
    EXPECT_EQ(m_Events.packages.at(0).m_BasePackage.m_Status, PackageStatus::Available);

    // Disconnect must come first: the comment on the reset says a disconnected client sends
    // nothing as it goes, so the log holds only the requests made while connected.
    client->Disconnect();
    EXPECT_FALSE(client->IsConnected());
    client.reset(); // a disconnected client sends nothing when it goes
    service->Stop();
    const std::vector<int> expected = {8, 7, 14, 1, 9, 10};
    // Six entries in call order, with nothing from the failed first Connect, because no service
    // was running to log it.
    EXPECT_EQ(LoggedTypes(m_RequestLog), expected);
}

TEST_F(ClientConnection, ReconnectAfterTheServiceRestarts)
{
    auto client = m_Events.MakeClient();
    // The lambda lets the helper start a fresh service each time it needs one, all in this test's
    // folder and request log.
    auto service = CheckReconnectAfterRestart(*client, m_Events, [&] { return StartService(); });

    // Destroying the client unsubscribes and disconnects.
    client.reset();
    EXPECT_FALSE(boost::filesystem::exists(m_Folder.File(ReplyQueueName())));
    // The destructor's requests reach the service on their own; stopping it before three are
    // logged could lose the last of them.
    ASSERT_TRUE(WaitUntil([&] { return LoggedTypes(m_RequestLog).size() >= 3; }));
    service->Stop();
    const std::vector<int> expected = {8, 8, 10};
    EXPECT_EQ(LoggedTypes(m_RequestLog), expected);
}

TEST_F(ClientConnection, TakenReplyQueueNamesArePassedOver)
{
    auto service = StartService();
    // Names another user made in advance: this process's and those of the next 3,000
    // process ids, as empty files and as queues.
    const long first = static_cast<long>(::getpid());
    // Even numbers become plain files and odd numbers real queues; for example, 1000 is a file and
    // 1001 a queue. The client must pass over both kinds.
    for (long number = first; number < first + 3000; ++number) {
        const std::string name = wire::FormatClientQueueName(number % wire::kClientQueueNumbers);
        if (number % 2 == 0) {
            std::ofstream(m_Folder.File(name).string());
        } else {
            hv::platform::CreateQueue(name, wire::kClientQueueMessages,
                                      wire::kClientQueueMessageSize);
        }
    }
    auto client = m_Events.MakeClient();
    client->Connect();
    EXPECT_TRUE(client->IsConnected());
    ASSERT_TRUE(m_Events.WaitForCount(1));
    EXPECT_TRUE(hv::platform::IsClientQueueName(ReplyQueueName())) << ReplyQueueName();
    // One "MQ name" line means the queue was made and logged once, not once per name that was
    // tried.
    EXPECT_EQ(m_Log->Matching("MQ name: " + ReplyQueueName()).size(), 1u);
}

TEST_F(ClientConnection, ATakenReplyQueueNameIsLeftAloneAndAnotherTriedUpToTheBound)
{
    namespace detail = PackageDownload::detail;
    for (const long number : {11, 12}) {
        hv::platform::CreateQueue(wire::FormatClientQueueName(number), wire::kClientQueueMessages,
                                  wire::kClientQueueMessageSize);
    }
    // Two names taken, the third free.
    long next = 11;
    std::string name;
    // The generator yields 11, 12 and 13; the first two collide, so 13 is used and next ends at 14
    // after three calls.
    auto queue = detail::CreateReplyQueue(name, [&] { return next++; });
    ASSERT_TRUE(queue);
    EXPECT_EQ(name, "HV_00000013");
    EXPECT_EQ(next, 14);
    // The taken ones are still the other owner's queues.
    EXPECT_NO_THROW(hv::platform::OpenQueue("HV_00000011", wire::kClientQueueMessages,
                                            wire::kClientQueueMessageSize));

    // Only taken names: a clear error after the bound.
    int tries = 0;
    try {
        // Returning 12 every time makes each attempt collide, so the call runs out of tries and
        // throws.
        detail::CreateReplyQueue(name, [&] {
            ++tries;
            return 12L;
        });
        ADD_FAILURE() << "a queue was made";
    } catch (const boost::interprocess::interprocess_exception& error) {
        EXPECT_EQ(error.get_error_code(), boost::interprocess::already_exists_error);
        EXPECT_NE(std::string(error.what())
                      .find("No reply queue can be made: 100 names chosen "
                            "at random were all taken"),
                  std::string::npos)
            << error.what();
    }
    // The generator is called exactly the bound number of times, neither fewer nor more.
    EXPECT_EQ(tries, detail::kReplyQueueNameAttempts);
}

TEST_F(ClientConnection, TheDestructorLogsAMissingService)
{
    auto service = StartService();
    auto client = m_Events.MakeClient();
    client->Connect();
    ASSERT_TRUE(m_Events.WaitForCount(1));
    // The service stops before the client is destroyed, so the destructor's requests find no
    // service. That is logged once at Error level rather than thrown, and the reply queue is still
    // removed.
    service->Stop();
    client.reset();
    const auto lines = m_Log->Matching("No such file or directory (7)");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Error);
    EXPECT_FALSE(boost::filesystem::exists(m_Folder.File(ReplyQueueName())));
}
