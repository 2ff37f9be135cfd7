// A pause reaches a transfer in every phase: a download still asking its servers, an upload
// probing its server. The client hears of each pause and of each end of one within two
// seconds, and a download paused while being queried starts paused.
#include <chrono>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/jobs/transferjob.h"
#include "tests/packagedownloadservice/executive_peers.h"
#include "tests/plugins/curl_peers.h"
#include "tests/plugins/stalling_peer.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;

namespace {

constexpr auto kPrompt = 2s;

class ExecutivePausePhases : public ExecutiveWithPeers
{
protected:
    // Whether a download job's plug-in has stopped its transfer for a pause.
    bool DownloadHeldPaused()
    {
        for (IJob* job : ExecutiveInspector::Jobs(*m_Exec.executive)) {
            const auto* transfer = dynamic_cast<const CTransferJob*>(job);
            if (job->GetJobType() == JobType::Download && transfer && transfer->IsPaused()) {
                return true;
            }
        }
        return false;
    }
};

} // namespace

TEST_F(ExecutivePausePhases, ADownloadPausedWhileItsServersAreAskedStartsPaused)
{
    TestPackage package;
    package.uid = boost::uuids::random_generator()();
    package.name = "Harrow";
    Serve(package);
    const NginxPeer nginx(m_Docroot.path());
    const StallingPeer silent;
    Start({nginx.HttpUrl(), silent.Url("http")});
    const std::string uid = boost::uuids::to_string(package.uid);
    const std::string paused = "progress " + uid + " " + StateText(DownloadProgressState::Paused);
    const std::string querying =
        "progress " + uid + " " + StateText(DownloadProgressState::Querying);

    const auto requested = std::chrono::steady_clock::now();
    m_Exec.executive->DownloadPackage(package.uid, {}, {});
    m_Exec.executive->PauseDownload(package.uid);
    EXPECT_TRUE(Sent(paused, 1, kPrompt));
    m_Exec.executive->ResumeDownload(package.uid);
    EXPECT_TRUE(Sent(querying, 1, kPrompt));
    m_Exec.executive->PauseDownload(package.uid);
    EXPECT_TRUE(Sent(paused, 2, kPrompt));
    // The silent server has held the query up all this while.
    EXPECT_LT(std::chrono::steady_clock::now() - requested, kPeerStallLimit);

    // Once the silent server is given up, the download starts paused: its plug-in holds the
    // transfer, unfinished, until the resume.
    ASSERT_TRUE(WaitUntil([&] { return DownloadHeldPaused(); }, kPeerStallLimit + 20s))
        << testing::PrintToString(m_Exec.server->Messages());
    EXPECT_EQ(LastMessage(), paused);
    EXPECT_FALSE(m_Exec.server->WaitForMessage("finish " + uid + " 0 1", 0ms));

    m_Exec.executive->ResumeDownload(package.uid);
    EXPECT_TRUE(m_Exec.server->WaitForMessage("finish " + uid + " 0 1", 20s))
        << testing::PrintToString(m_Exec.server->Messages());
    EXPECT_TRUE(fs::exists(fs::path(m_Exec.env.Path("maps")) / package.name));
}

TEST_F(ExecutivePausePhases, AnUploadPausedWhileProbingASilentServerHearsItAtOnce)
{
    TestPackage package;
    package.uid = boost::uuids::random_generator()();
    package.name = "Lowmoor";
    const fs::path folder = fs::path(m_Exec.env.Path("maps")) / package.name;
    WriteTestPackage(folder, package);
    const StallingPeer silent;
    Start({});
    const boost::uuids::uuid notification = boost::uuids::random_generator()();
    const std::string uid = boost::uuids::to_string(notification);
    const std::string prefix = "uprogress " + uid + " ";

    ServerAddress server{silent.Url("ftp", "/maps"), {}};
    m_Exec.executive->UploadPackage(package.uid, notification, folder.wstring(), server);
    ASSERT_TRUE(Sent(prefix + StateText(UploadProgressState::CheckingRemoteServer), 1, 10s))
        << testing::PrintToString(m_Exec.server->Messages());
    m_Exec.executive->PauseUpload(notification);
    EXPECT_TRUE(Sent(prefix + StateText(UploadProgressState::Paused), 1, kPrompt));
    m_Exec.executive->ResumeUpload(notification);
    EXPECT_TRUE(Sent(prefix + StateText(UploadProgressState::CheckingRemoteServer), 2, kPrompt));
    m_Exec.executive->CancelUpload(notification);
    EXPECT_TRUE(WaitUntil([&] { return LastMessage().rfind("upload " + uid + " ", 0) == 0; }, 10s))
        << testing::PrintToString(m_Exec.server->Messages());
}
