// Uploads to a Windows share through the real service program, killed at once (as on a crash
// or a power cut) while packing and while copying: the share never shows a half package, and
// the next start completes the upload and reports its end under the UUID the client got. An
// FTP upload stopped before it reached its server completes after the next start as well, and
// so does one killed right after it made its temporary folder on the server.
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "client/packagedownloadclient.h"
#include "common/system/conversions.h"
#include "common/zip/ziparchive.h"
#include "packagedownloadservice/executive/savedjobsfile.h"
#include "packagedownloadservice/protocol/queues.h"
#include "platform/ipc_folder.h"
#include "tests/packagedownloadservice/savedjobs_entries.h"
#include "tests/packagedownloadservice/savedjobs_text.h"
#include "tests/packagedownloadservice/system_client_events.h"
#include "tests/packagedownloadservice/system_reader_gate.h"
#include "tests/packagedownloadservice/wayfarel_fixture.h"
#include "tests/plugins/curl_peers.h"
#include "tests/support/tmpfs_mount.h"

namespace fs = boost::filesystem;
using namespace PackageDownload;
using namespace std::chrono_literals;

namespace {

class SystemShareUpload : public WayfarelFixture
{
protected:
    SystemShareUpload() : m_PreviousIPCFolder(hv::platform::GetIPCFolder()) {}
    ~SystemShareUpload() override
    {
        m_ReaderGate.Open();
        if (m_Client) {
            m_Client->Disconnect();
        }
        hv::platform::SetIPCFolder(m_PreviousIPCFolder);
    }

    void SetUp() override
    {
        WayfarelFixture::SetUp();
        fs::create_directories(Share());
        hv::platform::SetIPCFolder(IpcFolder().wstring());
    }

    // A package whose terrain map of `size` bytes does not compress, so that packing it takes
    // a while and its archive takes several copy steps.
    void WritePackage(std::uint64_t size)
    {
        m_Package.uid = boost::uuids::random_generator()();
        m_Package.name = "Upland";
        m_Package.terrainSize = size;
        WriteTestPackage(PackageFolder(), m_Package);
        std::ofstream terrain((PackageFolder() / "map.ter").string(),
                              std::ios::binary | std::ios::trunc);
        std::mt19937 random(7);
        for (std::uint64_t written = 0; written < size; written += sizeof(std::uint32_t)) {
            const std::uint32_t value = random();
            terrain.write(reinterpret_cast<const char*>(&value), sizeof value);
        }
    }

    void StartService()
    {
        m_Notify.reset();
        m_Notify = std::make_unique<NotifySocket>(m_Root.path() / "notify.sock");
        m_Service = Start(*m_Notify, {{"HV_SHARE_ROOT", (m_Root.path() / "shares").string()}},
                          "output" + std::to_string(++m_Starts) + ".txt");
        ASSERT_TRUE(m_Notify->WaitFor("READY=1", 20s)) << ServiceLog();
        ASSERT_TRUE(WaitUntil(
            [&] { return fs::exists(IpcFolder() / DAZodOravazore::kServerQueueName); }, 20s))
            << ServiceLog();
        if (!m_Client) {
            m_Client = std::make_unique<CPackageDownloadClient>(
                nullptr, nullptr,
                [this](PackageUploadNotification n) {
                    m_ReaderGate.Pass();
                    m_Events.AddUploadProgress(n);
                },
                [this](boost::uuids::uuid uid, UploadResult result) {
                    m_Events.AddUploadFinished(uid, result);
                },
                nullptr, [this](ServerStatisticsInformation) { m_ReaderGate.Pass(); }, nullptr,
                nullptr);
        }
        ASSERT_TRUE(ConnectWhenReady(*m_Client)) << ServiceLog();
    }

    static RemoteServerInformation ShareServer()
    {
        RemoteServerInformation server;
        server.m_Url = "\\\\server\\maps\\";
        return server;
    }

    // Starts the upload and returns once the package is being packed.
    void StartUpload(const RemoteServerInformation& server = ShareServer())
    {
        m_Notification = m_Client->UploadPackage(PackageFolder().wstring(), m_Package.uid, server);
        ASSERT_TRUE(WaitUntil([&] { return m_Events.HasUploadState(UploadState::Deploying); }, 20s))
            << ServiceLog();
    }

    // The service dies at once; the next start must be seen by its own queue file.
    void Crash()
    {
        m_Client->Disconnect();
        m_Service->Signal(SIGKILL);
        ASSERT_FALSE(m_Service->Wait(30s).has_value());
        fs::remove(IpcFolder() / DAZodOravazore::kServerQueueName);
    }

    void Stop()
    {
        m_Client->Disconnect();
        m_Service->Signal(SIGTERM);
        EXPECT_EQ(m_Service->Wait(30s), std::optional<int>(0)) << ServiceLog();
        EXPECT_EQ(ServiceLog().find("Assertion failed"), std::string::npos);
    }

    // The server's folder holds the whole package under its name and nothing else; the
    // service's temporary folder is empty and its saved jobs name no transfer (a result that no
    // client has yet stays as a finished record).
    void ExpectUploaded(const fs::path& served)
    {
        const fs::path uploaded = served / boost::uuids::to_string(m_Package.uid);
        ASSERT_TRUE(WaitUntil(
            [&] {
                return fs::exists(uploaded / "metadata.mrf") &&
                       std::distance(fs::directory_iterator(served), fs::directory_iterator()) == 1;
            },
            30s))
            << ServiceLog();
        std::set<std::string> names;
        for (fs::directory_iterator it(uploaded), end; it != end; ++it) {
            names.insert(it->path().filename().string());
        }
        EXPECT_EQ(names, (std::set<std::string>{"archive.zip", "metadata.mrf"}));
        const fs::path unpacked = m_Root.path() / "unpacked";
        fs::create_directories(unpacked);
        ZipArchive::Extract(uploaded / "archive.zip", unpacked);
        EXPECT_EQ(ReadFileText(unpacked / "map.ter"), ReadFileText(PackageFolder() / "map.ter"));
        EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(m_Root.path() / "tmp"); }, 10s))
            << ServiceLog();
        EXPECT_TRUE(WaitUntil([&] { return HoldsNoTransfer(SavedJobs()); }, 10s)) << ServiceLog();
    }

    // Waits until `done` while the service packs or copies the package: as long as it reads or
    // writes files, or the files of its temporary folder and of the share grow, however long
    // that takes on a busy machine.
    bool WaitWhileTransferring(const std::function<bool()>& done)
    {
        return WaitUntilWhileMoving(
            done, [this] { return TransferProgress(); }, 20s);
    }
    std::uint64_t TransferProgress() const
    {
        std::uint64_t bytes = 0;
        for (const fs::path& folder : {m_Root.path() / "tmp", Share()}) {
            boost::system::error_code error;
            for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
                 it.increment(error)) {
                const auto size = fs::file_size(it->path(), error);
                bytes += error ? 0 : size;
                error.clear();
            }
        }
        // The service's bytes read and written through system calls, "rchar" and "wchar".
        std::ifstream io("/proc/" + std::to_string(m_Service->pid()) + "/io");
        for (std::string name; io >> name;) {
            std::uint64_t value = 0;
            io >> value;
            bytes += name == "rchar:" || name == "wchar:" ? value : 0;
        }
        return bytes;
    }

    fs::path Share() const { return m_Root.path() / "shares" / "server" / "maps"; }
    fs::path PackageFolder() const { return m_Root.path() / "source" / "Upland"; }
    std::string ServiceLog() const
    {
        std::string text = Log();
        for (int start = 1; start <= m_Starts; ++start) {
            text += Output("output" + std::to_string(start) + ".txt");
        }
        return text;
    }

    std::wstring m_PreviousIPCFolder;
    ReaderGate m_ReaderGate;
    TestPackage m_Package;
    boost::uuids::uuid m_Notification{};
    ClientEvents m_Events;
    std::unique_ptr<NotifySocket> m_Notify;
    std::unique_ptr<ChildProcess> m_Service;
    std::unique_ptr<CPackageDownloadClient> m_Client;
    int m_Starts = 0;
};

// Uploads to the FTP test peer, which serves a folder of the test's root.
class SystemFtpUpload : public SystemShareUpload
{
protected:
    void SetUp() override
    {
        SystemShareUpload::SetUp();
        fs::create_directories(Served());
        m_Ftp = std::make_unique<FtpPeer>(Served());
    }

    RemoteServerInformation FtpServer(bool tls = false) const
    {
        RemoteServerInformation server;
        server.m_Url = WideToNarrow(m_Ftp->Url());
        server.SetProperty("username", "tester");
        server.SetProperty("password", "secret");
        if (tls) {
            server.SetProperty("SSL", "true");
            server.SetProperty("CertificatePath", m_Ftp->Certificate().string());
        }
        return server;
    }

    // The server holds its answer to the upload's MKD of its temporary folder, made already,
    // while the service is killed; the restarted service finds the folder, takes it as its
    // own and completes the upload.
    void KillAtTemporaryFolderCreation(bool tls)
    {
        const fs::path release = m_Root.path() / "release-mkd";
        m_Ftp = std::make_unique<FtpPeer>(Served(),
                                          std::vector<std::string>{"--hold-mkd", release.string()});
        WritePackage(4 * 1024 * 1024);
        StartService();
        ASSERT_NO_FATAL_FAILURE(StartUpload(FtpServer(tls)));
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(release.string() + ".held"); }, 60s))
            << ServiceLog();
        const fs::path temporary = Served() / ("upload_" + boost::uuids::to_string(m_Package.uid));
        EXPECT_TRUE(fs::is_directory(temporary));
        // Written ahead of the folder: the saved entry names the upload's transfer state.
        EXPECT_NE(ReadFileText(SavedJobs()).find(Utf16Le("localAddress")), std::string::npos);
        ASSERT_NO_FATAL_FAILURE(Crash());
        std::ofstream(release.string()).close();

        StartService();
        ASSERT_TRUE(
            WaitUntil([&] { return Log().find("JobFinished (Upload/") != std::string::npos; }, 60s))
            << ServiceLog();
        EXPECT_NE(Log().find("JobFinished (Upload/Success)"), std::string::npos) << ServiceLog();
        ExpectUploaded(Served());
        EXPECT_FALSE(fs::exists(temporary));
        Stop();
    }

    fs::path Served() const { return m_Root.path() / "ftp"; }

    std::unique_ptr<FtpPeer> m_Ftp;
};

} // namespace

// A pause while packing holds the packing. Let go, and paused again as soon as the package is
// packed, it is held in its copy to the share (on another file system, as a network share is),
// then killed: the share shows no package under its name, and the next start copies it again
// and puts it in place.
TEST_F(SystemShareUpload, KilledWhileCopyingLeavesNoHalfPackageAndCompletesAfterRestart)
{
    // Without root the share stays on the deploy folder's file system: the upload is then held
    // right after its archive was linked.
    const TmpfsMount tmpfs(m_Root.path() / "shares", "size=512m");
    fs::create_directories(Share());
    WritePackage(128 * 1024 * 1024);
    StartService();
    ASSERT_NO_FATAL_FAILURE(StartUpload());
    m_Client->PauseUpload(m_Notification);
    ASSERT_TRUE(WaitUntil([&] { return m_Events.HasUploadState(UploadState::Paused); }, 20s))
        << ServiceLog();
    ASSERT_TRUE(WaitWhileTransferring([&] {
        return Log().find("Packing paused") != std::string::npos;
    })) << ServiceLog();
    const auto packed = [&] {
        for (fs::recursive_directory_iterator it(m_Root.path() / "tmp"), end; it != end; ++it) {
            if (it->path().filename() == "metadata.mrf") {
                return true;
            }
        }
        return false;
    };
    EXPECT_FALSE(packed());
    m_Client->ResumeUpload(m_Notification);
    ASSERT_TRUE(WaitWhileTransferring(packed)) << ServiceLog();
    m_Client->PauseUpload(m_Notification);
    const fs::path staging = Share() / ("upload_" + boost::uuids::to_string(m_Package.uid));
    ASSERT_TRUE(WaitWhileTransferring([&] { return fs::exists(staging / "archive.zip"); }))
        << ServiceLog();
    // Saved packed, with its pause.
    ASSERT_TRUE(WaitUntil(
        [&] {
            try {
                const auto saved = ReadSavedJobsFile(SavedJobs());
                return saved.size() == 1 && saved.begin()->second.get<bool>(L"paused", false) &&
                       !saved.begin()
                            ->second.get<std::wstring>(L"temporaryPackageLocation")
                            .empty();
            } catch (const std::exception&) {
                return false;
            }
        },
        10s))
        << ServiceLog();
    Crash();
    EXPECT_TRUE(fs::exists(staging / "archive.zip"));
    EXPECT_FALSE(fs::exists(Share() / boost::uuids::to_string(m_Package.uid)));

    StartService();
    // The pause was saved with the upload: a client that subscribes to every transfer hears of
    // it as paused, with its name and size, and it goes on once its client resumes it.
    // Reported as paused before any client could hear it.
    ASSERT_TRUE(WaitUntil([&] { return Log().find("Copying paused") != std::string::npos; }, 20s))
        << ServiceLog();
    const std::size_t before = m_Events.UploadReportCount();
    m_Client->SubscribeToDownloads();
    EXPECT_TRUE(m_Events.WaitForUploadReport(before, [&](const PackageUploadNotification& report) {
        return report.m_UID == m_Notification && report.m_State == UploadState::Paused &&
               report.m_Name == "Upland" && report.m_Size > 0;
    })) << ServiceLog();
    m_Client->ResumeUpload(m_Notification);
    ExpectUploaded(Share());
    EXPECT_EQ(ServiceLog().find("into the remote folder") == std::string::npos, tmpfs.Mounted());
    Stop();
}

// Killed while packing: the upload was saved when it was accepted, so the next start packs
// again, completes it, and reports the end under the UUID that the upload request returned.
TEST_F(SystemShareUpload, KilledWhilePackingCompletesAfterRestartUnderItsNotificationUUID)
{
    WritePackage(64 * 1024 * 1024);
    StartService();
    ASSERT_NO_FATAL_FAILURE(StartUpload());
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(SavedJobs()); }, 10s)) << ServiceLog();
    Crash();
    EXPECT_TRUE(fs::is_empty(Share()));

    StartService();
    m_Client->SubscribeToDownloads();
    const auto finished = m_Events.WaitForUploadFinished(1, 60s);
    ASSERT_TRUE(finished) << ServiceLog();
    EXPECT_EQ(finished->first, m_Notification);
    EXPECT_EQ(finished->second, UploadResult::Success);
    ExpectUploaded(Share());
    // On the deploy folder's file system the files were linked, not written again.
    EXPECT_NE(ServiceLog().find("Linked 'archive.zip' into the remote folder"), std::string::npos)
        << ServiceLog();
    Stop();
}

// Killed as the upload ends, while its client's queue is full (so the upload's finished message
// still waits in the service): the result was
// saved before the upload left the saved jobs, and reaches the client once it subscribes to
// every transfer after the restart, once.
TEST_F(SystemShareUpload, KilledAsItEndsTellsItsClientAfterRestart)
{
    WritePackage(64 * 1024 * 1024);
    StartService();
    ASSERT_NO_FATAL_FAILURE(StartUpload());
    m_Client->PauseUpload(m_Notification);
    ASSERT_TRUE(WaitUntil([&] { return Log().find("Packing paused") != std::string::npos; }, 20s))
        << ServiceLog();
    // The client stops reading, and answers fill its queue: the rest of the upload's messages
    // wait in the service.
    m_ReaderGate.Close();
    m_Client->QueryServerStats();
    ASSERT_TRUE(m_ReaderGate.WaitHolding()) << ServiceLog();
    for (std::size_t i = 0; i < DAZodOravazore::kClientQueueMessages; ++i) {
        m_Client->QueryServerStats();
    }
    m_Client->ResumeUpload(m_Notification);
    ASSERT_TRUE(WaitUntil(
        [&] { return Log().find("JobFinished (Upload/Success)") != std::string::npos; }, 60s))
        << ServiceLog();
    ASSERT_TRUE(WaitUntil([&] { return HoldsNoTransfer(SavedJobs()); }, 10s)) << ServiceLog();
    m_Service->Signal(SIGKILL);
    ASSERT_FALSE(m_Service->Wait(30s).has_value());
    fs::remove(IpcFolder() / DAZodOravazore::kServerQueueName);
    m_ReaderGate.Open();
    m_Client->Disconnect();
    ASSERT_FALSE(m_Events.WaitForUploadFinished(1, 0ms)) << "the result reached the client";
    ASSERT_FALSE(m_Events.HasUploadState(UploadState::Finished));

    StartService();
    m_Client->SubscribeToDownloads();
    const auto finished = m_Events.WaitForUploadFinished(1, 30s);
    ASSERT_TRUE(finished) << ServiceLog();
    EXPECT_EQ(finished->first, m_Notification);
    EXPECT_EQ(finished->second, UploadResult::Success);
    EXPECT_FALSE(m_Events.WaitForUploadFinished(2, 500ms));
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(SavedJobs()); }, 10s)) << ServiceLog();
    Stop();
}

// Stopped while packing: the saved upload had not yet made its temporary folder on the server,
// so the next start makes it, sends the package from its first byte and puts it in place.
TEST_F(SystemFtpUpload, StoppedBeforeItsTemporaryFolderExistsCompletesAfterRestart)
{
    WritePackage(64 * 1024 * 1024);
    StartService();
    ASSERT_NO_FATAL_FAILURE(StartUpload(FtpServer()));
    Stop();
    ASSERT_TRUE(fs::exists(SavedJobs())) << ServiceLog();
    EXPECT_TRUE(fs::is_empty(Served()));

    // The restored upload may end before the client subscribes again: its end is read from
    // the log.
    StartService();
    ASSERT_TRUE(
        WaitUntil([&] { return Log().find("JobFinished (Upload/") != std::string::npos; }, 60s))
        << ServiceLog();
    EXPECT_NE(Log().find("JobFinished (Upload/Success)"), std::string::npos) << ServiceLog();
    ExpectUploaded(Served());
    EXPECT_EQ(ServiceLog().find("Unknown plugin failure reason!"), std::string::npos);
    Stop();
}

// Killed right after its temporary folder was made on the server: the upload was saved before
// that, so the next start resumes it in that folder and puts the package in place.
TEST_F(SystemFtpUpload, KilledAtItsTemporaryFolderCreationCompletesAfterRestart)
{
    KillAtTemporaryFolderCreation(false);
}

TEST_F(SystemFtpUpload, KilledAtItsTemporaryFolderCreationOverTlsCompletesAfterRestart)
{
    KillAtTemporaryFolderCreation(true);
}
