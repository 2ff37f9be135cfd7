// A pause reaches a transfer in every phase: a download still asking its servers, an upload
// probing its server. The client hears of each pause and of each end of one within two
// seconds, and a download paused while being queried starts paused.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "packagedownloadservice/jobs/jobfactory.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "plugins/curlpluginbase.h"
#include "tests/packagedownloadservice/executive_recording.h"
#include "tests/plugins/curl_peers.h"
#include "tests/plugins/stalling_peer.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;

namespace {

constexpr auto kPrompt = 2s;
// How long a silent server keeps a query waiting here.
constexpr auto kStallLimit = 3s;

std::string State(DownloadProgressState state)
{
    return std::to_string(static_cast<int>(state));
}
std::string State(UploadProgressState state)
{
    return std::to_string(static_cast<int>(state));
}

class ExecutivePausePhases : public testing::Test
{
protected:
    ExecutivePausePhases()
        : m_Exec([](IExecutive* executive) { return std::make_unique<CJobFactory>(executive); })
    {
        CCURLPluginBase::SetStallTimeout(
            std::chrono::duration_cast<std::chrono::seconds>(kStallLimit));
    }
    ~ExecutivePausePhases() override { CCURLPluginBase::SetStallTimeout(60s); }

    // Starts the executive with these servers, in this order.
    void Start(const std::vector<std::wstring>& servers)
    {
        std::ofstream config(m_Exec.env.Path("config") + "/config.xml");
        config << "<configuration version=\"1\"><servers>";
        for (const std::wstring& server : servers) {
            config << "<server><url>" << WideToNarrow(server) << "</url></server>";
        }
        config << "</servers><directories><tempfolder>" << m_Exec.env.Path("temp")
               << "</tempfolder><persistedjobsfolder>" << m_Exec.env.Path("persisted")
               << "/</persistedjobsfolder></directories></configuration>";
        config.close();
        m_Exec.Start();
    }
    // Lays the package out as a server holds it: <uid>/metadata.mrf and <uid>/archive.zip.
    void Serve(const TestPackage& package)
    {
        const fs::path archive = m_Exec.MakeArchive(package);
        const std::string uid = boost::uuids::to_string(package.uid);
        const fs::path served = m_Docroot.path() / uid;
        fs::create_directories(served);
        fs::copy_file(fs::path(m_Exec.env.Path("source")) / uid / "metadata.mrf",
                      served / "metadata.mrf");
        fs::rename(archive, served / "archive.zip");
    }
    // Waits up to `limit` for the `count`th sending of `message`.
    bool Sent(const std::string& message, std::size_t count, std::chrono::milliseconds limit)
    {
        return WaitUntil(
            [&] {
                const auto messages = m_Exec.server->Messages();
                return static_cast<std::size_t>(
                           std::count(messages.begin(), messages.end(), message)) >= count;
            },
            limit);
    }
    std::string LastMessage() const
    {
        const auto messages = m_Exec.server->Messages();
        return messages.empty() ? std::string() : messages.back();
    }

    ScratchFolder m_Docroot;
    ExecutiveWithRecorder m_Exec;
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
    const std::string paused = "progress " + uid + " " + State(DownloadProgressState::Paused);
    const std::string querying = "progress " + uid + " " + State(DownloadProgressState::Querying);

    const auto requested = std::chrono::steady_clock::now();
    m_Exec.executive->DownloadPackage(package.uid, {}, {});
    m_Exec.executive->PauseDownload(package.uid);
    EXPECT_TRUE(Sent(paused, 1, kPrompt));
    m_Exec.executive->ResumeDownload(package.uid);
    EXPECT_TRUE(Sent(querying, 1, kPrompt));
    m_Exec.executive->PauseDownload(package.uid);
    EXPECT_TRUE(Sent(paused, 2, kPrompt));
    // The silent server has held the query up all this while.
    EXPECT_LT(std::chrono::steady_clock::now() - requested, kStallLimit);

    // Once the silent server is given up, the download starts, and stays, paused.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (IJob* job : ExecutiveInspector::Jobs(*m_Exec.executive)) {
                if (job->GetJobType() == JobType::Download) {
                    return true;
                }
            }
            return false;
        },
        kStallLimit + 10s));
    std::this_thread::sleep_for(1500ms);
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
    ASSERT_TRUE(Sent(prefix + State(UploadProgressState::CheckingRemoteServer), 1, 10s))
        << testing::PrintToString(m_Exec.server->Messages());
    m_Exec.executive->PauseUpload(notification);
    EXPECT_TRUE(Sent(prefix + State(UploadProgressState::Paused), 1, kPrompt));
    m_Exec.executive->ResumeUpload(notification);
    EXPECT_TRUE(Sent(prefix + State(UploadProgressState::CheckingRemoteServer), 2, kPrompt));
    m_Exec.executive->CancelUpload(notification);
    EXPECT_TRUE(WaitUntil([&] { return LastMessage().rfind("upload " + uid + " ", 0) == 0; }, 10s))
        << testing::PrintToString(m_Exec.server->Messages());
}
