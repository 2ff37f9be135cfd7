// The service's own parts in this process (executive, message-queue server, job factory and
// the simulated "dummy://" server) with a client on a real reply queue: what a transfer sends
// to its client, and what the service keeps once its transfers have ended.
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/executive/executive.h"
#include "packagedownloadservice/host/serviceparts.h"
#include "packagedownloadservice/protocol/protocol.h"
#include "plugins/dummynetworkplugin.h"
#include "tests/packagedownloadservice/executive_environment.h"
#include "tests/packagedownloadservice/executive_fakes.h"
#include "tests/packagedownloadservice/mq_testclient.h"
#include "tests/support/child_process.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

namespace {

class ServiceTransferEnds : public testing::Test
{
protected:
    ServiceTransferEnds()
    {
        // A query answers at once; a transfer's 201 steps take a moment.
        CDummyNetworkPlugin::SetDelays(5ms, 2ms);
        std::ofstream(m_Env.Path("config") + "/config.xml")
            << "<configuration version=\"1\"><servers><server><url>dummy://one</url>"
            << "<forcePresent>true</forcePresent></server></servers><directories><tempfolder>"
            << m_Env.Path("temp") << "</tempfolder><persistedjobsfolder>" << m_Env.Path("persisted")
            << "/</persistedjobsfolder></directories>"
            << "</configuration>";
        m_Executive = std::make_unique<CExecutive>(ServiceExecutiveParts());
        m_Executive->Start(m_Env.ConfigFolder());
    }
    ~ServiceTransferEnds() override
    {
        m_Executive->Stop();
        CDummyNetworkPlugin::SetDelays(3000ms, 100ms);
    }

    // A download request of the client for a new package.
    boost::uuids::uuid RequestDownload(TestClient& client)
    {
        const boost::uuids::uuid uid = boost::uuids::random_generator()();
        Bytes request = client.Request(ServerMessageType::DownloadPackage,
                                       sizeof(DownloadPackageServerMessage));
        std::memcpy(request.data() + offsetof(DownloadPackageServerMessage, packageUid), uid.data,
                    sizeof uid.data);
        client.Send(request);
        return uid;
    }

    ExecutiveEnvironment m_Env;
    std::unique_ptr<CExecutive> m_Executive;
};

} // namespace

// A transfer reports every step; its client gets about ten of them a second, state changes
// included, and the last one of the download among them, before the finished message.
TEST_F(ServiceTransferEnds, AClientGetsAboutTenProgressMessagesASecond)
{
    TestClient client("HV_00002501");
    const auto started = std::chrono::steady_clock::now();
    RequestDownload(client);
    std::size_t progress = 0;
    bool lastStep = false;
    bool finished = false;
    while (true) {
        const auto reply = client.Receive(finished ? 300 : 15000);
        if (!reply) {
            ASSERT_TRUE(finished) << "no finished message";
            break;
        }
        const int type = reply->size() > 4 ? (*reply)[4] : -1;
        finished = finished || type == static_cast<int>(ClientMessageType::DownloadFinished);
        if (type == static_cast<int>(ClientMessageType::DownloadProgress)) {
            ASSERT_EQ(reply->size(), sizeof(ProgressClientMessage));
            ProgressClientMessage message;
            std::memcpy(&message, reply->data(), sizeof message);
            ++progress;
            lastStep =
                lastStep ||
                (message.state == static_cast<std::int32_t>(DownloadProgressState::Downloading) &&
                 message.percent == 100.0f);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LE(progress, 12 * seconds + 12) << seconds << " s";
    EXPECT_TRUE(lastStep);
}

// Without any later request, the finished jobs are deleted soon after their end.
TEST_F(ServiceTransferEnds, FinishedDownloadsLeaveNoJobsBehind)
{
    TestClient client("HV_00002502");
    constexpr int kDownloads = 20;
    for (int i = 0; i < kDownloads; ++i) {
        RequestDownload(client);
    }
    int results = 0;
    while (results < kDownloads) {
        const auto reply = client.Receive(15000);
        ASSERT_TRUE(reply) << results << " results";
        results += (*reply)[4] == static_cast<int>(ClientMessageType::DownloadFinished);
    }
    EXPECT_TRUE(WaitUntil([&] { return ExecutiveInspector::JobCount(*m_Executive) == 0; }, 10s))
        << ExecutiveInspector::JobCount(*m_Executive) << " jobs left";
}

// Many downloads ending together toward one client that reads slowly: every finished message
// arrives, once, and no message of a transfer comes after its finished message.
TEST_F(ServiceTransferEnds, ManyDownloadsEndingTogetherReachASlowClientInOrder)
{
    TestClient client("HV_00002503");
    constexpr int kDownloads = 300;
    for (int i = 0; i < kDownloads; ++i) {
        RequestDownload(client);
    }
    std::map<boost::uuids::uuid, int> finished;
    std::vector<std::string> late;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (finished.size() < static_cast<std::size_t>(kDownloads) &&
           std::chrono::steady_clock::now() < deadline) {
        const auto reply = client.Receive(1000);
        if (!reply || reply->size() < 24) {
            continue;
        }
        boost::uuids::uuid uid{};
        std::memcpy(uid.data, reply->data() + 8, sizeof uid.data);
        const int type = (*reply)[4];
        if (finished.count(uid) > 0) {
            late.push_back("type " + std::to_string(type) + " after the end");
        }
        if (type == static_cast<int>(ClientMessageType::DownloadFinished)) {
            ++finished[uid];
        }
        // Paces the reader: a client busy with other work between messages, so that the
        // replies pile up in its outbox (nothing is waited for here).
        std::this_thread::sleep_for(200us);
    }
    EXPECT_EQ(finished.size(), static_cast<std::size_t>(kDownloads));
    // Nothing of an ended transfer follows.
    while (const auto reply = client.Receive(300)) {
        boost::uuids::uuid uid{};
        std::memcpy(uid.data, reply->data() + 8, sizeof uid.data);
        if (finished.count(uid) > 0) {
            late.push_back("type " + std::to_string((*reply)[4]) + " after the end");
        }
    }
    EXPECT_TRUE(late.empty()) << late.size() << " messages, first "
                              << (late.empty() ? "" : late.front());
}
