// A download whose server stops sending part way fails after the stall limit but keeps what
// arrived: the next request for the package fetches only the rest.
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/protocol/messagecodes.h"
#include "tests/packagedownloadservice/executive_peers.h"
#include "tests/plugins/stalling_peer.h"
#include "tests/support/file_text.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;

TEST_F(ExecutiveWithPeers, AStalledDownloadIsResumedByTheNextRequest)
{
    TestPackage package;
    package.uid = boost::uuids::random_generator()();
    package.name = "Stillwater";
    package.terrainSize = 200000;
    const fs::path served = Serve(package);
    const std::string archive = ReadFileText(served / "archive.zip");
    ASSERT_GT(archive.size(), 1000u);
    // More than half the archive per request: the second request gets all the rest.
    const std::size_t perRequest = archive.size() / 2 + 100;
    const StallingPeer peer(
        {{"metadata.mrf", ReadFileText(served / "metadata.mrf")}, {"archive.zip", archive}},
        perRequest);
    Start({peer.Url("http")});
    const std::string uid = boost::uuids::to_string(package.uid);
    const std::string failed =
        "finish " + uid + " " +
        std::to_string(static_cast<int>(DAZodOravazore::DownloadResultCode::DownloadFailed)) + " 2";
    const std::string installed = "finish " + uid + " 0 1";

    m_Exec.executive->DownloadPackage(package.uid, {}, {});
    ASSERT_TRUE(m_Exec.server->WaitForMessage(failed, kPeerStallLimit + 10s))
        << testing::PrintToString(m_Exec.server->Messages());
    m_Exec.executive->DownloadPackage(package.uid, {}, {});
    ASSERT_TRUE(m_Exec.server->WaitForMessage(installed, 20s))
        << testing::PrintToString(m_Exec.server->Messages());

    // The second request asked for the rest only, and the archive went over the wire once.
    EXPECT_EQ(peer.ArchiveRequestStarts(), (std::vector<std::size_t>{0, perRequest}));
    EXPECT_EQ(peer.ArchiveBytesSent(), archive.size());
    EXPECT_TRUE(fs::exists(fs::path(m_Exec.env.Path("maps")) / package.name));
    EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(m_Exec.env.Path("temp")); }, 5s));
}
