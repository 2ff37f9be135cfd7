// The local default as a new user meets it: scripts/run-local.sh sets up a folder with the
// sample packages on a Windows share folder and runs the real service; the real client
// library downloads the sample delta with its base and uploads the sample copy to the share.
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <boost/filesystem.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "client/packagedownloadclient.h"
#include "common/zip/ziparchive.h"
#include "packagedownloadservice/protocol/queues.h"
#include "platform/ipc_folder.h"
#include "tests/packagedownloadservice/system_client_events.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/notify_socket.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;
using namespace PackageDownload;
using namespace std::chrono_literals;

namespace {

const std::string kShareAddress = "\\\\localhost\\packages\\";

// The regular files below `folder`, relative to it, leaving out the folder `skipped` below it.
std::set<fs::path> FilesBelow(const fs::path& folder, const fs::path& skipped = {})
{
    std::set<fs::path> files;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        const fs::path relative = it->path().lexically_relative(folder);
        if (!skipped.empty() && relative == skipped) {
            it.disable_recursion_pending();
        } else if (fs::is_regular_file(it->path())) {
            files.insert(relative);
        }
    }
    return files;
}

class LocalSample : public testing::Test
{
protected:
    LocalSample() : m_PreviousIPCFolder(hv::platform::GetIPCFolder()) {}
    ~LocalSample() override
    {
        if (m_Client) {
            m_Client->Disconnect();
        }
        hv::platform::SetIPCFolder(m_PreviousIPCFolder);
    }

    // Runs the set-up of run-local.sh on the local folder with the programs of this build.
    void SetUpFolder()
    {
        ChildProcess setup(Script(), {"--setup-only", Local().string()}, Environment(),
                           (m_Root.path() / "setup.txt").string());
        ASSERT_EQ(setup.Wait(120s), std::optional<int>(0))
            << ReadFileText(m_Root.path() / "setup.txt");
        std::istringstream lines(ReadFileText(Local() / "sample-packages.txt"));
        std::string role;
        std::string uid;
        std::string name;
        while (lines >> role >> uid && std::getline(lines, name)) {
            m_Samples[role] = boost::uuids::string_generator()(uid);
        }
        ASSERT_EQ(m_Samples.size(), 3u) << ReadFileText(Local() / "sample-packages.txt");
    }

    // Runs run-local.sh without a display: after its set-up it becomes the service.
    void StartService()
    {
        m_Notify = std::make_unique<NotifySocket>(m_Root.path() / "notify.sock");
        auto environment = Environment();
        environment.emplace_back("NOTIFY_SOCKET", m_Notify->path());
        m_Service =
            std::make_unique<ChildProcess>(Script(), std::vector<std::string>{Local().string()},
                                           environment, (m_Root.path() / "output.txt").string());
        ASSERT_TRUE(m_Notify->WaitFor("READY=1", 60s)) << ServiceLog();
        const fs::path queue = Local() / "ipc" / DAZodOravazore::kServerQueueName;
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(queue); }, 20s)) << ServiceLog();
        hv::platform::SetIPCFolder((Local() / "ipc").wstring());
        m_Client = std::make_unique<CPackageDownloadClient>(
            [this](PackageDownloadNotification n) { m_Events.AddProgress(n); },
            [this](boost::uuids::uuid uid, DownloadResult result) {
                m_Events.AddFinished(uid, result);
            },
            nullptr,
            [this](boost::uuids::uuid uid, UploadResult result) {
                m_Events.AddUploadFinished(uid, result);
            },
            [this](ClientPackageInformation p) { m_Events.AddPackage(p); }, nullptr, nullptr,
            nullptr);
        ASSERT_TRUE(ConnectWhenReady(*m_Client)) << ServiceLog();
    }

    // Stops the service as the service manager does; nothing on the way may have failed a
    // check, and every error logged must be one of `expectedErrors`.
    void StopService(const std::set<std::string>& expectedErrors = {})
    {
        m_Client->Disconnect();
        m_Client.reset();
        m_Service->Signal(SIGTERM);
        EXPECT_EQ(m_Service->Wait(30s), std::optional<int>(0)) << ServiceLog();
        const std::string log = ServiceLog();
        EXPECT_EQ(log.find("Assertion failed"), std::string::npos) << log;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t error = line.find("ERROR: ");
            if (error != std::string::npos) {
                EXPECT_TRUE(expectedErrors.count(line.substr(error + 7))) << line;
            }
        }
    }

    // The package is installed in `installed` exactly as the share holds it: its metadata
    // file and every file of its archive, and nothing else (besides the folder `skipped`).
    void ExpectInstalledAsServed(const boost::uuids::uuid& uid, const fs::path& installed,
                                 const fs::path& skipped = {})
    {
        const fs::path served = Share() / boost::uuids::to_string(uid);
        const fs::path unpacked = m_Root.path() / "unpacked" / boost::uuids::to_string(uid);
        fs::create_directories(unpacked);
        ZipArchive::Extract(served / "archive.zip", unpacked);
        const std::set<fs::path> files = FilesBelow(unpacked);
        EXPECT_EQ(FilesBelow(installed, skipped), files);
        EXPECT_TRUE(files.count("metadata.mrf"));
        for (const fs::path& file : files) {
            EXPECT_EQ(ReadFileText(installed / file), ReadFileText(unpacked / file)) << file;
        }
        EXPECT_EQ(ReadFileText(installed / "metadata.mrf"), ReadFileText(served / "metadata.mrf"));
    }

    std::vector<std::pair<std::string, std::string>> Environment() const
    {
        // No display: the script runs the service alone, in the foreground, logging each step.
        return {{"HV_BUILD_DIR", HV_BINARY_DIR}, {"DISPLAY", ""}, {"HV_LOGLEVEL", "TRACE"}};
    }
    static std::string Script() { return HV_SOURCE_DIR "/scripts/run-local.sh"; }
    fs::path Local() const { return m_Root.path() / "local"; }
    fs::path Maps() const { return Local() / "maps"; }
    fs::path Share() const { return Local() / "shares" / "localhost" / "packages"; }
    std::string ServiceLog() const
    {
        return ReadFileText(Local() / "logs" / "serviceLog.txt") +
               ReadFileText(m_Root.path() / "output.txt");
    }

    ScratchFolder m_Root;
    std::wstring m_PreviousIPCFolder;
    std::map<std::string, boost::uuids::uuid> m_Samples;
    ClientEvents m_Events;
    std::unique_ptr<NotifySocket> m_Notify;
    std::unique_ptr<ChildProcess> m_Service;
    std::unique_ptr<CPackageDownloadClient> m_Client;
};

} // namespace

TEST_F(LocalSample, SampleDeltaDownloadsWithItsBaseAsTheShareHoldsThem)
{
    ASSERT_NO_FATAL_FAILURE(SetUpFolder());
    const boost::uuids::uuid base = m_Samples["base"];
    const boost::uuids::uuid delta = m_Samples["delta"];
    // A second set-up keeps the sample and configures the share once.
    const std::string samples = ReadFileText(Local() / "sample-packages.txt");
    ASSERT_NO_FATAL_FAILURE(SetUpFolder());
    EXPECT_EQ(ReadFileText(Local() / "sample-packages.txt"), samples);
    const std::string config = ReadFileText(Local() / "config" / "config.xml");
    EXPECT_EQ(config.find("<url>" + kShareAddress + "</url>"),
              config.rfind("<url>" + kShareAddress + "</url>"));
    EXPECT_NE(ReadFileText(m_Root.path() / "setup.txt").find(boost::uuids::to_string(delta)),
              std::string::npos);
    ASSERT_NO_FATAL_FAILURE(StartService());

    m_Client->QueryPackage(delta);
    const auto found = m_Events.WaitForPackage(30s);
    ASSERT_TRUE(found) << ServiceLog();
    EXPECT_TRUE(found->m_Found);
    EXPECT_TRUE(found->m_IsDelta);
    EXPECT_EQ(found->m_DeltaPackage.m_UID, delta);
    EXPECT_EQ(found->m_DeltaPackage.m_Name, "Sample winter");
    EXPECT_EQ(found->m_DeltaPackage.m_Status, PackageStatus::Available);
    EXPECT_EQ(found->m_BasePackage.m_UID, base);
    EXPECT_EQ(found->m_DeltaPackage.m_Servers,
              std::vector<std::string>{kShareAddress + boost::uuids::to_string(delta)});

    m_Client->DownloadPackage(delta, boost::none, boost::none);
    const auto finished = m_Events.WaitForFinished(1, 60s);
    ASSERT_TRUE(finished) << ServiceLog();
    EXPECT_EQ(finished->first, delta);
    EXPECT_EQ(finished->second, DownloadResult::Success) << ServiceLog();
    ExpectInstalledAsServed(base, Maps() / "Sample", "deltas");
    ExpectInstalledAsServed(delta, Maps() / "Sample" / "deltas" / "Sample winter");
    StopService();
    // What the service did, step by step, for a reader without a display (ctest -V).
    std::cout << ReadFileText(Local() / "logs" / "serviceLog.txt");
}

TEST_F(LocalSample, SampleCopyUploadsToTheShareUnderItsOwnUUID)
{
    ASSERT_NO_FATAL_FAILURE(SetUpFolder());
    const boost::uuids::uuid copy = m_Samples["copy"];
    // A set-up that lost its list of samples makes new ones but keeps the installed copy.
    fs::remove(Local() / "sample-packages.txt");
    ASSERT_NO_FATAL_FAILURE(SetUpFolder());
    EXPECT_EQ(m_Samples["copy"], copy);
    ASSERT_NO_FATAL_FAILURE(StartService());

    RemoteServerInformation share;
    share.m_Url = kShareAddress;
    const boost::uuids::uuid notification =
        m_Client->UploadPackage((Maps() / "Sample copy").wstring(), {}, share);
    const auto finished = m_Events.WaitForUploadFinished(1, 60s);
    ASSERT_TRUE(finished) << ServiceLog();
    EXPECT_EQ(finished->first, notification);
    EXPECT_EQ(finished->second, UploadResult::Success) << ServiceLog();
    ExpectInstalledAsServed(copy, Maps() / "Sample copy");

    // The share holds it as a server does: its archive and metadata in a folder named by its
    // UUID.
    EXPECT_EQ(FilesBelow(Share() / boost::uuids::to_string(copy)),
              (std::set<fs::path>{"archive.zip", "metadata.mrf"}));

    // A second upload finds it there and changes nothing.
    const std::string archive =
        ReadFileText(Share() / boost::uuids::to_string(copy) / "archive.zip");
    m_Client->UploadPackage((Maps() / "Sample copy").wstring(), {}, share);
    const auto again = m_Events.WaitForUploadFinished(2, 60s);
    ASSERT_TRUE(again) << ServiceLog();
    EXPECT_EQ(again->second, UploadResult::PackageAlreadyOnServer);
    EXPECT_EQ(ReadFileText(Share() / boost::uuids::to_string(copy) / "archive.zip"), archive);
    StopService({"Package already present on the remote server!", "Upload job failed!"});
}
