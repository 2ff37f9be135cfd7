// The whole system at once: a map package written by the model's writers and packed as a
// server holds it, served over HTTP by nginx, downloaded by the real service program on the
// request of the real client library and installed into the map package folder.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <boost/optional.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "client/packagedownloadclient.h"
#include "common/mappackage/mapdirectory.h"
#include "common/system/conversions.h"
#include "common/zip/ziparchive.h"
#include "packagedownloadservice/executive/savedjobsfile.h"
#include "packagedownloadservice/protocol/queues.h"
#include "platform/group_access.h"
#include "tests/common/maploading_packages.h"
#include "tests/packagedownloadservice/mq_testclient.h"
#include "tests/packagedownloadservice/mq_testfolder.h"
#include "tests/packagedownloadservice/system_client_events.h"
#include "tests/packagedownloadservice/system_reader_gate.h"
#include "tests/plugins/curl_peers.h"
#include "tests/plugins/stalling_peer.h"
#include "tests/support/child_process.h"
#include "tests/support/notify_socket.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tmpfs_mount.h"
#include "tests/support/unprivileged_child.h"

namespace fs = boost::filesystem;
using namespace PackageDownload;
using namespace std::chrono_literals;

namespace {

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SystemDownload : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* folder : {"maps", "config", "logs", "temp", "jobs", "source"}) {
            fs::create_directories(m_Root.path() / folder);
        }
        std::ofstream((m_Root.path() / "machine.ini").string())
            << "[SOFTWARE\\Brannoc Games\\Configuration\\4.1]\n"
            << "MapPackagePath=REG_SZ:" << Maps().string() << "\n"
            << "IPCFolder=REG_SZ:" << m_Ipc.Path().string() << "\n";
        // An installation always holds the default map.
        TestPackage defaultMap;
        defaultMap.uid = DEFAULT_MAP_UID;
        defaultMap.name = "Default";
        WriteTestPackage(Maps() / "Default", defaultMap);
    }

    // Writes the package and lays it out as a server holds it: <uid>/metadata.mrf and
    // <uid>/archive.zip with the package's files.
    void Serve(const TestPackage& package)
    {
        const fs::path source = m_Root.path() / "source" / boost::uuids::to_string(package.uid);
        WriteTestPackage(source, package);
        ServeFolder(package.uid, source);
    }
    // Serves a package whose terrain map does not compress on the server's throttled path, so
    // that its download takes seconds, and starts everything and the download.
    TestPackage StartSlowDownload(const std::string& name, std::uint64_t size = 1000000)
    {
        const TestPackage package = ServeIncompressible(name, size);
        Start("/slow");
        if (m_Client) {
            m_Client->DownloadPackage(package.uid, boost::none, boost::none);
        }
        return package;
    }
    // Serves a package whose terrain map of `size` bytes does not compress.
    TestPackage ServeIncompressible(const std::string& name, std::uint64_t size)
    {
        TestPackage package;
        package.uid = boost::uuids::random_generator()();
        package.name = name;
        package.terrainSize = size;
        const fs::path source = Source(package);
        WriteTestPackage(source, package);
        std::ofstream terrain((source / "map.ter").string(), std::ios::binary | std::ios::trunc);
        std::uint32_t value = 12345;
        for (std::size_t i = 0; i < package.terrainSize / 4; ++i) {
            value = value * 1664525u + 1013904223u;
            terrain.write(reinterpret_cast<const char*>(&value), sizeof value);
        }
        terrain.close();
        ServeFolder(package.uid, source);
        return package;
    }
    fs::path Source(const TestPackage& package) const
    {
        return m_Root.path() / "source" / boost::uuids::to_string(package.uid);
    }
    // Every file of the package's source is installed with the same bytes.
    void ExpectInstalled(const TestPackage& package)
    {
        const fs::path source = Source(package);
        for (fs::recursive_directory_iterator it(source), end; it != end; ++it) {
            if (fs::is_regular_file(it->path())) {
                const fs::path installed = Maps() / package.name / fs::relative(it->path(), source);
                EXPECT_TRUE(ReadText(it->path()) == ReadText(installed)) << installed;
            }
        }
    }
    // The `count`th download result to reach the client is `result` under `uid`.
    void ExpectFinished(std::size_t count, const boost::uuids::uuid& uid, DownloadResult result)
    {
        const auto finished = m_Events.WaitForFinished(count);
        ASSERT_TRUE(finished) << ServiceLog();
        EXPECT_EQ(finished->first, uid);
        EXPECT_EQ(finished->second, result) << ServiceLog();
    }
    // Starts the service again: the restored download reaches a client subscribed to every
    // transfer (as the `count`th result the client saw), installs the package unchanged and
    // leaves nothing in the temporary folder.
    void ExpectFinishedAfterRestart(const TestPackage& package, std::size_t count = 1)
    {
        StartService();
        m_Client->SubscribeToDownloads();
        ASSERT_NO_FATAL_FAILURE(ExpectFinished(count, package.uid, DownloadResult::Success));
        ExpectInstalled(package);
        EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(m_Root.path() / "temp"); }, 5s))
            << ServiceLog();
    }
    // The service dies at once, as on a crash or a power cut; its server queue file stays.
    void Crash()
    {
        m_Client->Disconnect();
        m_Service->Signal(SIGKILL);
        ASSERT_FALSE(m_Service->Wait(30s).has_value());
        // The next start must be seen by its own queue file.
        fs::remove(m_Ipc.File(DAZodOravazore::kServerQueueName));
    }
    void ServeFolder(const boost::uuids::uuid& uid, const fs::path& source)
    {
        std::vector<fs::path> files;
        for (fs::recursive_directory_iterator it(source), end; it != end; ++it) {
            if (fs::is_regular_file(it->path())) {
                files.push_back(it->path());
            }
        }
        const fs::path served = m_Docroot.path() / boost::uuids::to_string(uid);
        fs::create_directories(served);
        fs::copy_file(source / "metadata.mrf", served / "metadata.mrf");
        ZipArchive::Compress(served / "archive.zip", files, source);
    }

    void WriteConfiguration(const std::wstring& serverUrl)
    {
        WriteConfiguration(std::vector<std::wstring>{serverUrl});
    }
    void WriteConfiguration(const std::vector<std::wstring>& serverUrls)
    {
        std::ofstream config((m_Root.path() / "config" / "config.xml").string());
        config << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration version=\"1\">\n"
               << "<servers>";
        for (const std::wstring& url : serverUrls) {
            config << "<server><name>Local</name><url>" << WideToNarrow(url) << "</url></server>";
        }
        config << "</servers>\n"
               << "<directories><tempfolder>" << (m_Root.path() / "temp").string()
               << "</tempfolder><persistedjobsfolder>" << (m_Root.path() / "jobs").string()
               << "/</persistedjobsfolder></directories>\n</configuration>\n";
    }

    // Starts nginx over the served folder, the service program configured with it, and a
    // connected client.
    void Start(const std::string& serverPath = "")
    {
        m_Nginx = std::make_unique<NginxPeer>(m_Docroot.path());
        WriteConfiguration(m_Nginx->HttpUrl(serverPath));
        StartService();
    }

    void StartService()
    {
        m_Notify.reset();
        m_Notify = std::make_unique<NotifySocket>(m_Root.path() / "notify.sock");
        m_Service = std::make_unique<ChildProcess>(
            HV_BINARY_DIR "/packagedownloadservice/Wayfarel",
            std::vector<std::string>{"--configpath", (m_Root.path() / "config").string(),
                                     "--logpath", (m_Root.path() / "logs").string(), "--loglevel",
                                     "trace"},
            std::vector<std::pair<std::string, std::string>>{
                {"HV_REGISTRY_HKLM", (m_Root.path() / "machine.ini").string()},
                {"HV_REGISTRY_HKCU", (m_Root.path() / "user.ini").string()},
                {"NOTIFY_SOCKET", m_Notify->path()}},
            (m_Root.path() / "output.txt").string());
        ASSERT_TRUE(m_Notify->WaitFor("READY=1", 20s)) << ServiceLog();
        ASSERT_TRUE(WaitUntil(
            [&] { return fs::exists(m_Ipc.File(DAZodOravazore::kServerQueueName)); }, 20s))
            << ServiceLog();
        if (!m_Client) {
            m_Client = MakeClient();
        }
        ASSERT_TRUE(ConnectWhenReady(*m_Client)) << ServiceLog();
    }

    // Disconnects and stops the service as the service manager does. Nothing on the way may
    // have failed a check; nothing may have been logged as an error unless `errors` allows it
    // (a cancelled download is logged as a failed job).
    void Stop(bool errors = false)
    {
        m_Client->Disconnect();
        m_Service->Signal(SIGTERM);
        EXPECT_EQ(m_Service->Wait(30s), std::optional<int>(0)) << ServiceLog();
        const std::string log = ServiceLog();
        EXPECT_EQ(log.find("Assertion failed"), std::string::npos) << log;
        EXPECT_TRUE(errors || log.find("ERROR") == std::string::npos) << log;
    }

    std::unique_ptr<CPackageDownloadClient> MakeClient()
    {
        return std::make_unique<CPackageDownloadClient>(
            [this](PackageDownloadNotification n) { m_Events.AddProgress(n); },
            [this](boost::uuids::uuid uid, DownloadResult result) {
                m_Events.AddFinished(uid, result);
            },
            [this](PackageUploadNotification n) { m_Events.AddUploadProgress(n); },
            [this](boost::uuids::uuid uid, UploadResult result) {
                m_Events.AddUploadFinished(uid, result);
            },
            [this](ClientPackageInformation p) { m_Events.AddPackage(p); },
            [this](ServerStatisticsInformation s) {
                m_ReaderGate.Pass();
                m_Events.AddStatistics(s);
            },
            nullptr, nullptr);
    }

    bool WaitForState(DownloadState state)
    {
        return WaitUntil(
            [&] {
                const auto states = m_Events.States();
                return !states.empty() && states.back() == state;
            },
            10s);
    }
    std::uint64_t ArchiveSize(const TestPackage& package) const
    {
        return fs::file_size(m_Docroot.path() / boost::uuids::to_string(package.uid) /
                             "archive.zip");
    }
    fs::path Maps() const { return m_Root.path() / "maps"; }
    std::string ServiceLog() const
    {
        return ReadText(m_Root.path() / "logs" / "serviceLog.txt") +
               ReadText(m_Root.path() / "output.txt");
    }

    void TearDown() override { m_ReaderGate.Open(); }

    // The saved jobs file holds nothing but the finished record of the transfer.
    bool SavesOnlyTheResultOf(const boost::uuids::uuid& uid) const
    {
        try {
            const auto saved = ReadSavedJobsFile(m_Root.path() / "jobs" / "SavedJobs.bin");
            return saved.size() == 1 && saved.begin()->first.rfind(L"Finished_", 0) == 0 &&
                   saved.begin()->second.get<boost::uuids::uuid>(L"uid") == uid;
        } catch (const std::exception&) {
            return false;
        }
    }

    ScratchFolder m_Root;
    ScratchFolder m_Docroot;
    ScopedIPCFolder m_Ipc;
    ClientEvents m_Events;
    // Holds the client's reader in its next statistics answer while closed.
    ReaderGate m_ReaderGate;
    std::unique_ptr<NginxPeer> m_Nginx;
    std::unique_ptr<NotifySocket> m_Notify;
    std::unique_ptr<ChildProcess> m_Service;
    std::unique_ptr<CPackageDownloadClient> m_Client;
};

} // namespace

TEST_F(SystemDownload, ClientDownloadsAServedPackageThroughTheService)
{
    TestPackage package;
    package.uid = boost::uuids::random_generator()();
    package.name = "Highlands";
    package.terrainSize = 300000;
    package.lntSize = 200000;
    package.customFiles = {"tower.act"};
    Serve(package);
    Start();
    auto& client = m_Client;
    client->QueryPackage(package.uid);
    const auto found = m_Events.WaitForPackage();
    ASSERT_TRUE(found) << ServiceLog();
    EXPECT_TRUE(found->m_Found);
    EXPECT_FALSE(found->m_IsDelta);
    EXPECT_EQ(found->m_BasePackage.m_Status, PackageStatus::Available);
    EXPECT_EQ(found->m_BasePackage.m_UID, package.uid);
    EXPECT_EQ(found->m_BasePackage.m_Name, "Highlands");
    EXPECT_EQ(found->m_BasePackage.m_Author, "Author");
    EXPECT_EQ(found->m_BasePackage.m_TransferSize, ArchiveSize(package));
    EXPECT_EQ(found->m_BasePackage.m_DiskSize, 300000u + 200000u + 7u);
    // The address of the package's folder on the server that holds it.
    EXPECT_EQ(found->m_BasePackage.m_Servers,
              std::vector<std::string>{WideToNarrow(
                  m_Nginx->HttpUrl("/" + boost::uuids::to_string(package.uid) + "/"))});

    // The request names the server, as the query's answer lets a client do.
    RemoteServerInformation server;
    server.m_Url = WideToNarrow(m_Nginx->HttpUrl());
    client->DownloadPackage(package.uid, server, boost::none);
    ASSERT_NO_FATAL_FAILURE(ExpectFinished(1, package.uid, DownloadResult::Success));

    const fs::path installed = Maps() / "Highlands";
    EXPECT_TRUE(fs::is_regular_file(installed / "metadata.mrf"));
    EXPECT_EQ(fs::file_size(installed / "map.ter"), 300000u);
    EXPECT_EQ(fs::file_size(installed / "map.lnt"), 200000u);
    EXPECT_TRUE(fs::is_regular_file(installed / "actors" / "tower.act"));
    // The archive and its extraction are gone from the temporary folder (the job removes them
    // right after it has reported its end).
    EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(m_Root.path() / "temp"); }, 5s))
        << ServiceLog();
    // The finished message may be read ahead of progress still in the reply queue.
    const std::vector<DownloadState> installing = {DownloadState::Extracting,
                                                   DownloadState::Verifying, DownloadState::Moving};
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto states = m_Events.States();
            return std::search(states.begin(), states.end(), installing.begin(),
                               installing.end()) != states.end();
        },
        2s));
    client->QueryServerStats();
    const auto statistics = m_Events.WaitForStatistics();
    ASSERT_TRUE(statistics);
    EXPECT_EQ(statistics->m_DownloadedPackages, 1u);
    EXPECT_EQ(statistics->m_DownloadedBytes, ArchiveSize(package));

    client->QueryPackage(package.uid);
    ASSERT_TRUE(WaitUntil([&] { return m_Events.PackageCount() == 2; }, 10s));
    EXPECT_EQ(m_Events.WaitForPackage()->m_BasePackage.m_Status, PackageStatus::LocallyPresent);
    client->DownloadPackage(package.uid, boost::none, boost::none);
    ASSERT_NO_FATAL_FAILURE(ExpectFinished(2, package.uid, DownloadResult::PackageAlreadyPresent));

    Stop();
}

TEST_F(SystemDownload, DeltaRequestBringsItsBaseFirst)
{
    TestPackage base;
    base.uid = boost::uuids::random_generator()();
    base.name = "Coast";
    TestPackage delta;
    delta.uid = boost::uuids::random_generator()();
    delta.baseUID = base.uid;
    delta.name = "Coast winter";
    delta.dlntSize = 5000;
    Serve(base);
    Serve(delta);
    Start();

    m_Client->DownloadPackage(delta.uid, boost::none, boost::none);
    ASSERT_NO_FATAL_FAILURE(ExpectFinished(1, delta.uid, DownloadResult::Success));
    EXPECT_TRUE(fs::is_regular_file(Maps() / "Coast" / "metadata.mrf"));
    EXPECT_TRUE(fs::is_regular_file(Maps() / "Coast" / "deltas" / "Coast winter" / "metadata.mrf"));
    EXPECT_EQ(fs::file_size(Maps() / "Coast" / "deltas" / "Coast winter" / "map.dlnt"), 5000u);

    // Both are present now, the base on its own as well.
    for (const auto& uid : {base.uid, delta.uid}) {
        m_Client->DownloadPackage(uid, boost::none, boost::none);
    }
    const auto again = m_Events.WaitForFinished(3);
    ASSERT_TRUE(again) << ServiceLog();
    EXPECT_EQ(again->second, DownloadResult::PackageAlreadyPresent);
    EXPECT_EQ(m_Events.WaitForFinished(2)->second, DownloadResult::PackageAlreadyPresent);
    Stop();
}

// A delta whose base is missing brings its base first. Killed once the base is installed and
// while the delta's own server has sent no byte of its archive, the service still has the delta
// saved: after the restart, its server answering again, it is downloaded and its client told.
TEST_F(SystemDownload, DeltaKilledWhileItsServerHasNotAnsweredIsDownloadedAfterRestart)
{
    TestPackage base;
    base.uid = boost::uuids::random_generator()();
    base.name = "Moor";
    TestPackage delta;
    delta.uid = boost::uuids::random_generator()();
    delta.baseUID = base.uid;
    delta.name = "Moor winter";
    delta.dlntSize = 5000;
    Serve(base);
    Serve(delta);
    // Only the stalling peer has the delta, and until the restart it holds the archive's body.
    const std::string deltaText = boost::uuids::to_string(delta.uid);
    const fs::path served = m_Docroot.path() / deltaText;
    StallingPeer stalling({{deltaText + "/metadata.mrf", ReadText(served / "metadata.mrf")},
                           {deltaText + "/archive.zip", ReadText(served / "archive.zip")}},
                          0);
    fs::remove_all(served);
    m_Nginx = std::make_unique<NginxPeer>(m_Docroot.path());
    WriteConfiguration({m_Nginx->HttpUrl(), stalling.Url("http")});
    StartService();
    m_Client->DownloadPackage(delta.uid, boost::none, boost::none);

    const fs::path savedJobs = m_Root.path() / "jobs" / "SavedJobs.bin";
    const auto deltaSaved = [&] {
        try {
            const auto saved = ReadSavedJobsFile(savedJobs);
            return saved.size() == 1 &&
                   saved.begin()->second.get<std::wstring>(L"uid") == NarrowToWide(deltaText);
        } catch (const std::exception&) {
            return false; // not written yet
        }
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            return fs::is_regular_file(Maps() / "Moor" / "metadata.mrf") &&
                   !stalling.ArchiveRequestStarts().empty() && deltaSaved();
        },
        60s))
        << ServiceLog();
    EXPECT_EQ(stalling.ArchiveBytesSent(), 0u);
    ASSERT_NO_FATAL_FAILURE(Crash());
    EXPECT_FALSE(fs::exists(Maps() / "Moor" / "deltas" / "Moor winter"));

    stalling.AnswerInFull();
    StartService();
    m_Client->SubscribeToDownloads();
    ASSERT_NO_FATAL_FAILURE(ExpectFinished(1, delta.uid, DownloadResult::Success));
    EXPECT_EQ(fs::file_size(Maps() / "Moor" / "deltas" / "Moor winter" / "map.dlnt"), 5000u);
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(savedJobs); }, 10s)) << ServiceLog();
    // Asked for the delta, nginx's "not found" may be logged as an error while the other
    // server answers.
    Stop(true);
}

TEST_F(SystemDownload, DownloadStoppedWithTheServiceFinishesAfterItsRestart)
{
    const auto package = StartSlowDownload("Fjord");
    ASSERT_TRUE(WaitForState(DownloadState::Downloading)) << ServiceLog();
    // Part of the archive is in, to be resumed after the restart.
    ASSERT_TRUE(WaitUntil([&] { return m_Events.LastBytesDone() > 0; }, 20s)) << ServiceLog();
    m_Client->Disconnect();
    m_Service->Signal(SIGTERM);
    ASSERT_EQ(m_Service->Wait(30s), std::optional<int>(0)) << ServiceLog();
    EXPECT_FALSE(fs::exists(Maps() / "Fjord"));

    // The restored download reaches a client subscribed to every transfer.
    ExpectFinishedAfterRestart(package);
    EXPECT_TRUE(fs::is_regular_file(Maps() / "Fjord" / "metadata.mrf"));
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto states = m_Events.States();
            return std::find(states.begin(), states.end(), DownloadState::Moving) != states.end();
        },
        2s));
    Stop();
}

// Killed at different points of the transfer, the service resumes the download from its
// partial archive each time it starts again, installs the package unchanged and reports it to a
// client; nothing is left in the temporary folder.
TEST_F(SystemDownload, DownloadKilledWithTheServiceResumesAfterEachRestart)
{
    const auto package = StartSlowDownload("Glen");
    const std::chrono::milliseconds delays[] = {300ms, 1500ms, 800ms};
    for (std::size_t kill = 0; kill < std::size(delays); ++kill) {
        ASSERT_TRUE(WaitForState(DownloadState::Downloading)) << ServiceLog();
        std::this_thread::sleep_for(delays[kill]);
        Crash();
        EXPECT_FALSE(fs::exists(Maps() / "Glen"));
        if (kill + 1 < std::size(delays)) {
            StartService();
            m_Client->SubscribeToDownloads();
        }
    }
    ExpectFinishedAfterRestart(package);
    // The partial archive was the restored job's own: nothing was cleaned up as left over.
    EXPECT_EQ(ServiceLog().find("Removed leftover"), std::string::npos) << ServiceLog();
    Stop();
}

namespace {

// The folders in `folder` that an installation copies into before it renames them.
std::vector<fs::path> StagingFolders(const fs::path& folder)
{
    std::vector<fs::path> found;
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename().string().rfind(".hv-installing-", 0) == 0) {
            found.push_back(it->path());
        }
    }
    return found;
}

} // namespace

// The temporary folder on another file system than the map package folder: killed while the
// package is being copied, the service leaves no package under its final name, and its next
// start removes the incomplete copy and installs the package whole.
TEST_F(SystemDownload, InstallationKilledWhileCopyingLeavesNoHalfPackage)
{
    const TmpfsMount tmpfs(m_Root.path() / "temp", "size=512m");
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const auto package = ServeIncompressible("Tarn", 96 * 1024 * 1024);
    Start();
    m_Client->DownloadPackage(package.uid, boost::none, boost::none);
    ASSERT_TRUE(WaitUntil([&] { return !StagingFolders(Maps()).empty(); }, 60s)) << ServiceLog();
    Crash();
    const auto staging = StagingFolders(Maps());
    if (fs::exists(Maps() / "Tarn")) {
        // The copy was complete and renamed before the kill landed.
        ExpectInstalled(package);
    } else {
        EXPECT_EQ(staging.size(), 1u);
    }

    ExpectFinishedAfterRestart(package);
    EXPECT_TRUE(StagingFolders(Maps()).empty());
    for (const auto& folder : staging) {
        EXPECT_NE(ServiceLog().find("Removed incomplete package copy '" + folder.string() + "'"),
                  std::string::npos)
            << ServiceLog();
    }
    Stop();
}

// The saved jobs file follows a running download, so that after a crash it goes on from well
// into its partial archive, not from its start.
TEST_F(SystemDownload, DownloadKilledLateGoesOnFromItsPartialArchive)
{
    const auto package = StartSlowDownload("Loch", 2500000);
    ASSERT_TRUE(WaitForState(DownloadState::Downloading)) << ServiceLog();
    const fs::path savedJobs = m_Root.path() / "jobs" / "SavedJobs.bin";
    const auto savedBytes = [&]() -> std::uint64_t {
        try {
            const auto saved = ReadSavedJobsFile(savedJobs);
            return saved.size() == 1
                       ? saved.begin()->second.get<std::uint64_t>(L"plugin.totalDownloadedSize")
                       : 0;
        } catch (const std::exception&) {
            return 0; // not written yet
        }
    };
    // The file moves on while the transfer runs (the archive is a few seconds long at the
    // peer's rate); how fast depends on the machine's load, so wait for it rather than a time.
    EXPECT_TRUE(WaitUntil([&] { return savedBytes() > 400000u; }, 30s)) << ServiceLog();
    Crash();
    const auto saved = ReadSavedJobsFile(savedJobs);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_GT(saved.begin()->second.get<std::uint64_t>(L"plugin.totalDownloadedSize"), 400000u);

    ExpectFinishedAfterRestart(package);
    Stop();
}

namespace {

// The requests for the package's archive that nginx logged: "<method> <status>" each.
std::vector<std::string> ArchiveRequests(const fs::path& accessLog, const TestPackage& package)
{
    std::vector<std::string> requests;
    std::istringstream lines(ReadText(accessLog));
    const std::string archive = boost::uuids::to_string(package.uid) + "/archive.zip HTTP/";
    for (std::string line; std::getline(lines, line);) {
        const auto request = line.find('"');
        if (line.find(archive) == std::string::npos || request == std::string::npos) {
            continue;
        }
        const std::string method = line.substr(request + 1, line.find(' ', request) - request - 1);
        const auto status = line.find("\" ", request) + 2;
        requests.push_back(method + " " + line.substr(status, 3));
    }
    return requests;
}

// The first byte that each GET of the package's archive asked for (0 without a Range), from
// the Range that nginx logged.
std::vector<std::uint64_t> ArchiveRequestStarts(const fs::path& accessLog,
                                                const TestPackage& package)
{
    std::vector<std::uint64_t> starts;
    std::istringstream lines(ReadText(accessLog));
    const std::string archive = boost::uuids::to_string(package.uid) + "/archive.zip HTTP/";
    const std::string range = "range=\"bytes=";
    for (std::string line; std::getline(lines, line);) {
        if (line.find(archive) == std::string::npos || line.find("\"GET ") == std::string::npos) {
            continue;
        }
        const auto asked = line.find(range);
        starts.push_back(
            asked == std::string::npos ? 0 : std::stoull(line.substr(asked + range.size())));
    }
    return starts;
}

} // namespace

// Killed a second and a half into its download, the service had saved a resume point near what
// had arrived by then: after its restart it asks for the archive from there, not from its start.
TEST_F(SystemDownload, DownloadKilledASecondAndAHalfInAsksFromNearWhatArrived)
{
    const auto package = ServeIncompressible("Firth", 2000000);
    Start("/slow");
    m_Client->DownloadPackage(package.uid, boost::none, boost::none);
    ASSERT_TRUE(WaitForState(DownloadState::Downloading)) << ServiceLog();
    // The moment of the kill is what this test is about.
    std::this_thread::sleep_for(1500ms);
    const std::uint64_t arrived = m_Events.LastBytesDone();
    Crash();

    ExpectFinishedAfterRestart(package);
    const auto starts = ArchiveRequestStarts(m_Nginx->AccessLog(), package);
    ASSERT_GE(starts.size(), 2u) << ReadText(m_Nginx->AccessLog());
    // A point about a second in is two thirds of what arrived in a second and a half; a third
    // leaves room for a slow machine, and none for a start from the beginning.
    EXPECT_GT(starts.back(), 0u) << ReadText(m_Nginx->AccessLog());
    EXPECT_GE(starts.back(), arrived / 3) << arrived << "\n" << ReadText(m_Nginx->AccessLog());
    Stop();
}

// Killed half a megabyte into a slow download, the service asks for the rest of the archive
// after its restart, not for the whole archive again.
TEST_F(SystemDownload, DownloadKilledHalfAMegabyteInAsksForTheRestOnly)
{
    const auto package = ServeIncompressible("Brae", 800000);
    Start("/slower");
    m_Client->DownloadPackage(package.uid, boost::none, boost::none);
    ASSERT_TRUE(WaitForState(DownloadState::Downloading)) << ServiceLog();
    ASSERT_TRUE(WaitUntil([&] { return m_Events.LastBytesDone() >= 550000u; }, 60s))
        << ServiceLog();
    Crash();

    ExpectFinishedAfterRestart(package);
    const auto requests = ArchiveRequests(m_Nginx->AccessLog(), package);
    EXPECT_NE(std::find(requests.begin(), requests.end(), "GET 206"), requests.end())
        << ReadText(m_Nginx->AccessLog());
    Stop();
}

// Killed once its archive is complete, the service installs that archive after its restart
// and does not fetch it again.
TEST_F(SystemDownload, CompleteArchiveKilledBeforeItsInstallationIsNotFetchedAgain)
{
    TestPackage package;
    package.uid = boost::uuids::random_generator()();
    package.name = "Dale";
    // Many files make the installation take a while.
    for (int i = 0; i < 3000; ++i) {
        package.customFiles.push_back("rock" + std::to_string(i) + ".act");
    }
    Serve(package);
    Start();
    m_Client->DownloadPackage(package.uid, boost::none, boost::none);
    const fs::path savedJobs = m_Root.path() / "jobs" / "SavedJobs.bin";
    const auto savedWhole = [&] {
        try {
            const auto saved = ReadSavedJobsFile(savedJobs);
            if (saved.size() != 1) {
                return false;
            }
            const auto& plugin = saved.begin()->second.get_child(L"plugin");
            const auto total = plugin.get<std::uint64_t>(L"totalSize");
            return total != 0 && plugin.get<std::uint64_t>(L"totalDownloadedSize") == total;
        } catch (const std::exception&) {
            return false; // not written yet, or a download query's entry
        }
    };
    ASSERT_TRUE(WaitUntil(savedWhole, 60s)) << ServiceLog();
    Crash();

    ExpectFinishedAfterRestart(package);
    auto requests = ArchiveRequests(m_Nginx->AccessLog(), package);
    // The archive's size is asked for by HEAD requests; its content by GET.
    requests.erase(std::remove(requests.begin(), requests.end(), "HEAD 200"), requests.end());
    EXPECT_EQ(requests, std::vector<std::string>{"GET 200"}) << ReadText(m_Nginx->AccessLog());
    Stop();
}

// A restored download that ends before any client subscribed (its archive was complete, so it
// only installs) keeps its result for the client that subscribes to every transfer later: its
// saved entry becomes a finished record, which outlives a further stop or crash before anyone
// subscribed. The result reaches the first subscriber once, and its record goes then.
TEST_F(SystemDownload, RestoredDownloadThatEndsAtOnceReachesALateSubscriber)
{
    std::size_t results = 0;
    for (const int again : {0, SIGTERM, SIGKILL}) {
        SCOPED_TRACE(again == 0         ? "subscribed at once"
                     : again == SIGTERM ? "stopped again"
                                        : "killed again");
        TestPackage package;
        package.uid = boost::uuids::random_generator()();
        package.name = "Holm" + std::to_string(again);
        // Many files make the installation take a while.
        for (int i = 0; i < 3000; ++i) {
            package.customFiles.push_back("reed" + std::to_string(i) + ".act");
        }
        Serve(package);
        if (!m_Nginx) {
            Start();
        } else {
            StartService();
        }
        m_Client->DownloadPackage(package.uid, boost::none, boost::none);
        const fs::path savedJobs = m_Root.path() / "jobs" / "SavedJobs.bin";
        // The archive is complete (the installation may be under way or done already).
        ASSERT_TRUE(WaitUntil(
            [&] {
                try {
                    const auto saved = ReadSavedJobsFile(savedJobs);
                    if (saved.size() != 1) {
                        return false;
                    }
                    const auto& plugin = saved.begin()->second.get_child(L"plugin");
                    return plugin.get<std::uint64_t>(L"totalDownloadedSize") ==
                           plugin.get<std::uint64_t>(L"totalSize");
                } catch (const std::exception&) {
                    return false;
                }
            },
            60s))
            << ServiceLog();
        m_Service->Signal(SIGSTOP);
        Crash();

        StartService();
        // Ended before anyone subscribed: the file holds its finished record alone.
        const auto onlyRecord = [&] { return SavesOnlyTheResultOf(package.uid); };
        ASSERT_TRUE(WaitUntil(onlyRecord, 30s)) << ServiceLog();
        if (again == SIGKILL) {
            Crash();
            StartService();
        } else if (again == SIGTERM) {
            m_Client->Disconnect();
            m_Service->Signal(SIGTERM);
            ASSERT_EQ(m_Service->Wait(30s), std::optional<int>(0)) << ServiceLog();
            ASSERT_TRUE(onlyRecord()) << ServiceLog();
            StartService();
        }
        m_Client->SubscribeToDownloads();
        ASSERT_NO_FATAL_FAILURE(ExpectFinished(++results, package.uid, DownloadResult::Success));
        ExpectInstalled(package);
        // Once in the client's queue the record goes, and the result comes no more.
        EXPECT_TRUE(WaitUntil([&] { return !fs::exists(savedJobs); }, 10s)) << ServiceLog();
        EXPECT_FALSE(m_Events.WaitForFinished(results + 1, 500ms)) << ServiceLog();
        m_Client->UnsubscribeFromDownloads();
        Stop();
    }
}

// A paused download stays paused over a stop and a start of the service: a client that
// subscribes to every transfer hears of it as paused, with its name and size, and it moves no
// data until its client resumes it.
TEST_F(SystemDownload, PausedDownloadStaysPausedOverAStopAndAStart)
{
    const auto package = StartSlowDownload("Tor");
    ASSERT_TRUE(WaitForState(DownloadState::Downloading)) << ServiceLog();
    m_Client->PauseDownload(package.uid);
    ASSERT_TRUE(WaitForState(DownloadState::Paused)) << ServiceLog();
    m_Client->Disconnect();
    m_Service->Signal(SIGTERM);
    ASSERT_EQ(m_Service->Wait(30s), std::optional<int>(0)) << ServiceLog();
    const auto saved = ReadSavedJobsFile(m_Root.path() / "jobs" / "SavedJobs.bin");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_TRUE(saved.begin()->second.get<bool>(L"paused", false));

    StartService();
    const std::size_t before = m_Events.ReportCount();
    m_Client->SubscribeToDownloads();
    EXPECT_TRUE(m_Events.WaitForReport(before, [&](const PackageDownloadNotification& report) {
        return report.m_UID == package.uid && report.m_State == DownloadState::Paused &&
               report.m_Name == "Tor" && report.m_Size == ArchiveSize(package);
    })) << ServiceLog();
    const auto moving = [&] {
        const auto states = m_Events.States();
        return states.back() != DownloadState::Paused || m_Events.WaitForFinished(1, 0ms);
    };
    EXPECT_FALSE(WaitUntil(moving, 3s)) << ServiceLog();
    EXPECT_FALSE(fs::exists(Maps() / "Tor"));
    m_Client->ResumeDownload(package.uid);
    ASSERT_NO_FATAL_FAILURE(ExpectFinished(1, package.uid, DownloadResult::Success));
    ExpectInstalled(package);
    Stop();
}

// Stopped, or killed, while it still asks a server that never answers, the download is saved
// as accepted and asked for again after the restart, downloaded and reported.
TEST_F(SystemDownload, DownloadStoppedOrKilledWhileItsServersAreAskedIsAskedAgainAfterRestart)
{
    m_Nginx = std::make_unique<NginxPeer>(m_Docroot.path());
    const StallingPeer silent;
    const fs::path savedJobs = m_Root.path() / "jobs" / "SavedJobs.bin";
    const auto savedAsAsked = [&](const TestPackage& package) {
        try {
            const auto saved = ReadSavedJobsFile(savedJobs);
            return saved.size() == 1 && saved.begin()->second.get<int>(L"JobType") == 1 &&
                   saved.begin()->second.get<std::wstring>(L"uid") ==
                       NarrowToWide(boost::uuids::to_string(package.uid));
        } catch (const std::exception&) {
            return false; // not written yet
        }
    };
    std::size_t finished = 0;
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "stopped" : "killed");
        const auto package = ServeIncompressible(signal == SIGTERM ? "Fen" : "Carr", 1000000);
        WriteConfiguration({m_Nginx->HttpUrl("/slow"), silent.Url("http")});
        StartService();
        m_Client->DownloadPackage(package.uid, boost::none, boost::none);
        // The running checkpoint saves the download while it is asked for.
        ASSERT_TRUE(WaitUntil([&] { return savedAsAsked(package); }, 20s)) << ServiceLog();
        m_Client->Disconnect();
        m_Service->Signal(signal);
        if (signal == SIGTERM) {
            ASSERT_EQ(m_Service->Wait(30s), std::optional<int>(0)) << ServiceLog();
            EXPECT_TRUE(savedAsAsked(package));
        } else {
            ASSERT_FALSE(m_Service->Wait(30s).has_value());
            fs::remove(m_Ipc.File(DAZodOravazore::kServerQueueName));
        }
        EXPECT_FALSE(fs::exists(Maps() / package.name));

        WriteConfiguration(m_Nginx->HttpUrl("/slow"));
        ASSERT_NO_FATAL_FAILURE(ExpectFinishedAfterRestart(package, ++finished));
        Stop(true); // the stopped query is logged as failed
        // Nothing is left to resume.
        EXPECT_FALSE(fs::exists(savedJobs));
    }
}

TEST_F(SystemDownload, PausedResumedAndCancelledByTheClient)
{
    const auto package = StartSlowDownload("Moor");
    ASSERT_TRUE(WaitForState(DownloadState::Downloading)) << ServiceLog();
    m_Client->PauseDownload(package.uid);
    ASSERT_TRUE(WaitForState(DownloadState::Paused)) << ServiceLog();
    m_Client->ResumeDownload(package.uid);
    ASSERT_TRUE(WaitForState(DownloadState::Downloading)) << ServiceLog();
    m_Client->CancelDownload(package.uid);
    ASSERT_NO_FATAL_FAILURE(ExpectFinished(1, package.uid, DownloadResult::Cancelled));
    EXPECT_FALSE(fs::exists(Maps() / "Moor"));
    EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(m_Root.path() / "temp"); }, 5s))
        << ServiceLog();
    Stop(true);
}

// With one server that answers and one that never does, the download is still being queried:
// its client hears of a pause and of its end within two seconds, and can cancel it.
TEST_F(SystemDownload, PausedAndResumedWhileItsServersAreAsked)
{
    TestPackage package;
    package.uid = boost::uuids::random_generator()();
    package.name = "Marsh";
    Serve(package);
    m_Nginx = std::make_unique<NginxPeer>(m_Docroot.path());
    const StallingPeer silent;
    WriteConfiguration({m_Nginx->HttpUrl(), silent.Url("http")});
    StartService();
    m_Client->DownloadPackage(package.uid, boost::none, boost::none);
    const auto stateWithin2s = [&](DownloadState state) {
        const auto asked = std::chrono::steady_clock::now();
        return WaitForState(state) && std::chrono::steady_clock::now() - asked < 2s;
    };
    m_Client->PauseDownload(package.uid);
    EXPECT_TRUE(stateWithin2s(DownloadState::Paused)) << ServiceLog();
    m_Client->ResumeDownload(package.uid);
    EXPECT_TRUE(stateWithin2s(DownloadState::Querying)) << ServiceLog();
    m_Client->PauseDownload(package.uid);
    EXPECT_TRUE(stateWithin2s(DownloadState::Paused)) << ServiceLog();
    m_Client->CancelDownload(package.uid);
    ASSERT_NO_FATAL_FAILURE(ExpectFinished(1, package.uid, DownloadResult::Cancelled));
    EXPECT_FALSE(fs::exists(Maps() / "Marsh"));
    Stop(true);
}

TEST_F(SystemDownload, ServiceStopsWithinFiveSecondsFromServersThatStopAnswering)
{
    TestPackage package;
    package.uid = boost::uuids::random_generator()();
    package.name = "Heath";
    package.terrainSize = 300000;
    Serve(package);
    const fs::path served = m_Docroot.path() / boost::uuids::to_string(package.uid);
    // One peer never answers: the service stops while it queries. The other stops part way
    // through the archive: the service stops while it downloads. Either way it saves the
    // download.
    const StallingPeer silent;
    const std::string archive = ReadText(served / "archive.zip");
    const StallingPeer stalling(
        {{"metadata.mrf", ReadText(served / "metadata.mrf")}, {"archive.zip", archive}},
        archive.size() / 2);
    for (const StallingPeer* peer : {&silent, &stalling}) {
        const bool downloading = peer == &stalling;
        SCOPED_TRACE(downloading ? "downloading" : "querying");
        fs::remove_all(m_Root.path() / "jobs");
        fs::create_directories(m_Root.path() / "jobs");
        WriteConfiguration(peer->Url("http"));
        StartService();
        RemoteServerInformation server;
        server.m_Url = WideToNarrow(peer->Url("http"));
        m_Client->DownloadPackage(package.uid, server, boost::none);
        if (downloading) {
            ASSERT_TRUE(WaitForState(DownloadState::Downloading)) << ServiceLog();
        }
        // The service waits on the peer: connected to the silent one, or stalled part way
        // through the archive.
        ASSERT_TRUE(WaitUntil([&] { return peer->StalledConnections() > 0; }, 20s)) << ServiceLog();
        m_Client->Disconnect();
        const auto stopping = std::chrono::steady_clock::now();
        m_Service->Signal(SIGTERM);
        ASSERT_EQ(m_Service->Wait(90s), std::optional<int>(0)) << ServiceLog();
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s) << ServiceLog();
        // Both are saved: the download being asked for as well, to be asked for again.
        EXPECT_TRUE(fs::is_regular_file(m_Root.path() / "jobs" / "SavedJobs.bin")) << ServiceLog();
    }
    EXPECT_FALSE(fs::exists(Maps() / "Heath"));
}

namespace {

// How transfers end: what they leave in the temporary folder, and installation without room.
class SystemTransferEnd : public SystemDownload
{
protected:
    fs::path Temp() const { return m_Root.path() / "temp"; }
    fs::path SavedJobs() const { return m_Root.path() / "jobs" / "SavedJobs.bin"; }
    bool TempEmptied() const
    {
        return WaitUntil([&] { return fs::is_empty(Temp()); }, 20s);
    }
    void StopForTheResume()
    {
        m_Client->Disconnect();
        m_Service->Signal(SIGTERM);
        ASSERT_EQ(m_Service->Wait(30s), std::optional<int>(0)) << ServiceLog();
        ASSERT_TRUE(fs::is_regular_file(SavedJobs())) << ServiceLog();
        // What the saved transfer needs to resume stays.
        EXPECT_FALSE(fs::is_empty(Temp()));
    }

    // An upload to the FTP peer, paused while packing and saved with the service, packed again
    // and sent by the service's next start; with `serverGone` the peer has stopped meanwhile
    // and the resume fails.
    void ResumeAnUpload(bool serverGone)
    {
        ScratchFolder ftpRoot;
        auto ftp = std::make_unique<FtpPeer>(ftpRoot.path());
        TestPackage package;
        package.uid = boost::uuids::random_generator()();
        package.name = "Upland";
        // Sparse zeros: packing them takes a second or more, far longer than the pause takes
        // to reach the job on a loaded or sanitized build; the archive stays small.
        package.terrainSize = 512ull << 20;
        const fs::path folder = m_Root.path() / "source" / "Upland";
        WriteTestPackage(folder, package);
        WriteConfiguration(ftp->Url());
        StartService();
        RemoteServerInformation server;
        server.m_Url = WideToNarrow(ftp->Url());
        server.SetProperty("username", "tester");
        server.SetProperty("password", "secret");
        const auto notification = m_Client->UploadPackage(folder.wstring(), package.uid, server);
        m_Client->PauseUpload(notification);
        ASSERT_TRUE(WaitUntil([&] { return m_Events.HasUploadState(UploadState::Paused); }, 10s))
            << ServiceLog();
        // The client hears of the pause at once, and the packing holds; the stop saves the
        // upload to pack again and leaves no partial package behind.
        ASSERT_TRUE(WaitUntil(
            [&] { return ServiceLog().find("Packing paused") != std::string::npos; }, 10s))
            << ServiceLog();
        m_Client->Disconnect();
        m_Service->Signal(SIGTERM);
        ASSERT_EQ(m_Service->Wait(30s), std::optional<int>(0)) << ServiceLog();
        ASSERT_TRUE(fs::is_regular_file(SavedJobs())) << ServiceLog();
        EXPECT_TRUE(fs::is_empty(Temp())) << ServiceLog();
        EXPECT_TRUE(fs::is_empty(ftpRoot.path()));
        if (serverGone) {
            ftp.reset();
        }
        StartService();
        // The pause was saved with the upload: it goes on once its client resumes it.
        m_Client->ResumeUpload(notification);
        const fs::path uploaded = ftpRoot.path() / boost::uuids::to_string(package.uid);
        if (!serverGone) {
            EXPECT_TRUE(
                WaitUntil([&] { return fs::is_regular_file(uploaded / "archive.zip"); }, 20s))
                << ServiceLog();
        }
        EXPECT_TRUE(TempEmptied()) << ServiceLog();
        Stop(true);
    }

    // A slow download saved with the service and resumed by its next start; with
    // `serverGone` the server no longer has the package and the resume fails.
    void ResumeADownload(bool serverGone)
    {
        const auto package = StartSlowDownload("Dale");
        ASSERT_TRUE(WaitForState(DownloadState::Downloading)) << ServiceLog();
        StopForTheResume();
        if (HasFatalFailure()) {
            return;
        }
        if (serverGone) {
            fs::remove_all(m_Docroot.path() / boost::uuids::to_string(package.uid));
        }
        StartService();
        if (!serverGone) {
            m_Client->SubscribeToDownloads();
            ASSERT_NO_FATAL_FAILURE(ExpectFinished(1, package.uid, DownloadResult::Success));
        }
        EXPECT_TRUE(TempEmptied()) << ServiceLog();
        Stop(true);
    }

    // A download whose installation has no room in a temporary folder mounted with
    // `options` ends with "not enough disk space", installs nothing and leaves the folder
    // empty.
    void DownloadWithoutRoom(const TestPackage& package, const std::string& options)
    {
        const TmpfsMount tmpfs(Temp(), options);
        if (!tmpfs.Mounted()) {
            GTEST_SKIP() << "a tmpfs cannot be mounted here";
        }
        Serve(package);
        Start();
        m_Client->DownloadPackage(package.uid, boost::none, boost::none);
        ASSERT_NO_FATAL_FAILURE(ExpectFinished(1, package.uid, DownloadResult::NotEnoughDiskSpace));
        EXPECT_FALSE(fs::exists(Maps() / package.name));
        EXPECT_TRUE(TempEmptied()) << ServiceLog();
        Stop(true);
    }
};

TestPackage NewPackage(const std::string& name)
{
    TestPackage package;
    package.uid = boost::uuids::random_generator()();
    package.name = name;
    return package;
}

// Requests of several clients for the same package, and a delta and the base it needs.
class SystemTransferResults : public SystemTransferEnd
{
protected:
    // Serves a delta whose base downloads slowly, and starts the delta's download; returns once
    // the base downloads.
    void StartDeltaOfSlowBase()
    {
        m_Base = ServeIncompressible("Vale", 1000000);
        m_Delta = NewPackage("Vale winter");
        m_Delta.baseUID = m_Base.uid;
        m_Delta.dlntSize = 5000;
        Serve(m_Delta);
        Start("/slow");
        m_Client->DownloadPackage(m_Delta.uid, boost::none, boost::none);
        ASSERT_TRUE(WaitUntil(
            [&] { return m_Events.HasProgress(m_Base.uid, DownloadState::Downloading); }, 10s))
            << ServiceLog();
    }
    // A second client (the client library serves one per process) asks for the package's
    // information; true once the answer has arrived.
    bool OtherClientIsAnswered(const boost::uuids::uuid& uid)
    {
        m_Other.Send(m_Other.UuidRequest(DAZodOravazore::ServerMessageType::QueryPackage, uid));
        while (const auto reply = m_Other.Receive(15000)) {
            if (reply->size() > 4 &&
                (*reply)[4] ==
                    static_cast<std::uint8_t>(DAZodOravazore::ClientMessageType::QueryPackage)) {
                return true;
            }
        }
        return false;
    }

    void OtherClientRequestsDownload(const boost::uuids::uuid& uid)
    {
        Bytes request = m_Other.Request(DAZodOravazore::ServerMessageType::DownloadPackage, 3300);
        std::memcpy(request.data() + 20, uid.data, 16);
        m_Other.Send(request);
    }
    // The result of the second client's download of the package, once it has arrived.
    std::optional<std::uint8_t> OtherClientFinished(const boost::uuids::uuid& uid)
    {
        while (const auto reply = m_Other.Receive(15000)) {
            if (reply->size() == 28 &&
                (*reply)[4] == static_cast<std::uint8_t>(
                                   DAZodOravazore::ClientMessageType::DownloadFinished) &&
                std::equal(uid.begin(), uid.end(), reply->begin() + 8)) {
                return (*reply)[24];
            }
        }
        return std::nullopt;
    }

    TestPackage m_Base;
    TestPackage m_Delta;
    TestClient m_Other{"HV_00000401"};
};

} // namespace

// The client downloading a delta, and another client, query the delta while its base downloads:
// both are answered, and the download still reports its progress and its result.
TEST_F(SystemTransferResults, QueriesOfADeltaBeingDownloadedLeaveTheDownloadItsResult)
{
    StartDeltaOfSlowBase();
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_TRUE(OtherClientIsAnswered(m_Delta.uid)) << ServiceLog();
    m_Client->QueryPackage(m_Delta.uid);
    const auto answer = m_Events.WaitForPackage();
    ASSERT_TRUE(answer) << ServiceLog();
    EXPECT_TRUE(answer->m_IsDelta);
    EXPECT_EQ(answer->m_BasePackage.m_Name, "Vale");
    EXPECT_EQ(answer->m_Held, HeldTransfer::WaitingForBase);
    const auto finished = m_Events.WaitForFinishedOf(m_Delta.uid);
    ASSERT_TRUE(finished) << ServiceLog();
    EXPECT_EQ(*finished, DownloadResult::Success) << ServiceLog();
    // The finished message may be read ahead of the last progress still in the reply queue.
    EXPECT_TRUE(
        WaitUntil([&] { return m_Events.HasProgress(m_Delta.uid, DownloadState::Finished); }, 2s));
    EXPECT_TRUE(fs::is_regular_file(Maps() / "Vale" / "deltas" / "Vale winter" / "metadata.mrf"));
    Stop();
}

// Over a reconnect, and over a stop or a crash of the service, a delta whose download brings
// its own base is answered as waiting for its base, and ends installed.
TEST_F(SystemTransferResults, DeltaBringingItsOwnBaseIsAnsweredAsWaitingOverAReconnect)
{
    StartDeltaOfSlowBase();
    if (HasFatalFailure()) {
        return;
    }
    std::size_t answers = 0;
    const auto answeredWaiting = [&] {
        m_Client->QueryPackage(m_Delta.uid);
        ++answers;
        ASSERT_TRUE(WaitUntil([&] { return m_Events.PackageCount() >= answers; }, 15s))
            << ServiceLog();
        const auto answer = m_Events.WaitForPackage();
        EXPECT_TRUE(answer->m_IsDelta);
        EXPECT_EQ(answer->m_Held, HeldTransfer::WaitingForBase) << ServiceLog();
        EXPECT_EQ(answer->m_BasePackage.m_Name, "Vale");
        EXPECT_EQ(answer->m_DeltaPackage.m_Name, "Vale winter");
    };
    m_Client->Disconnect();
    ASSERT_TRUE(ConnectWhenReady(*m_Client)) << ServiceLog();
    answeredWaiting();
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "stopped" : "killed");
        m_Client->Disconnect();
        m_Service->Signal(signal);
        m_Service->Wait(30s);
        fs::remove(m_Ipc.File(DAZodOravazore::kServerQueueName));
        StartService();
        answeredWaiting();
    }
    m_Client->SubscribeToDownloads();
    const auto finished = m_Events.WaitForFinishedOf(m_Delta.uid, 60s);
    ASSERT_TRUE(finished) << ServiceLog();
    EXPECT_EQ(*finished, DownloadResult::Success) << ServiceLog();
    EXPECT_TRUE(fs::is_regular_file(Maps() / "Vale" / "deltas" / "Vale winter" / "metadata.mrf"));
    Stop(true); // the crash is logged
}

// Killed as a delta ends, while its client's queue is full (so the delta's finished message still
// waits in the service): the result was saved before the delta left the saved jobs, and reaches
// the client once it subscribes to every transfer after the restart, once.
TEST_F(SystemTransferResults, DeltaKilledAsItEndsTellsItsClientAfterRestart)
{
    m_Base = NewPackage("Mere");
    Serve(m_Base);
    m_Delta = NewPackage("Mere winter");
    m_Delta.baseUID = m_Base.uid;
    m_Delta.dlntSize = 5000;
    Serve(m_Delta);
    Start();
    // The client stops reading, and answers fill its queue.
    m_ReaderGate.Close();
    m_Client->QueryServerStats();
    ASSERT_TRUE(m_ReaderGate.WaitHolding()) << ServiceLog();
    for (std::size_t i = 0; i < DAZodOravazore::kClientQueueMessages; ++i) {
        m_Client->QueryServerStats();
    }
    m_Client->DownloadPackage(m_Delta.uid, boost::none, boost::none);
    const fs::path savedJobs = m_Root.path() / "jobs" / "SavedJobs.bin";
    const auto onlyRecord = [&] { return SavesOnlyTheResultOf(m_Delta.uid); };
    ASSERT_TRUE(WaitUntil(onlyRecord, 60s)) << ServiceLog();
    m_Service->Signal(SIGKILL);
    ASSERT_FALSE(m_Service->Wait(30s).has_value());
    fs::remove(m_Ipc.File(DAZodOravazore::kServerQueueName));
    m_ReaderGate.Open();
    m_Client->Disconnect();
    ASSERT_FALSE(m_Events.WaitForFinishedOf(m_Delta.uid, 0ms)) << "the result reached the client";

    StartService();
    m_Client->SubscribeToDownloads();
    const auto finished = m_Events.WaitForFinishedOf(m_Delta.uid, 30s);
    ASSERT_TRUE(finished) << ServiceLog();
    EXPECT_EQ(*finished, DownloadResult::Success);
    EXPECT_FALSE(m_Events.WaitForFinished(2, 500ms)) << ServiceLog();
    EXPECT_TRUE(fs::is_regular_file(Maps() / "Mere" / "deltas" / "Mere winter" / "metadata.mrf"));
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(savedJobs); }, 10s)) << ServiceLog();
    Stop();
}

// A query that comes while a download of the same package is being installed is answered once
// the package is in place.
TEST_F(SystemTransferResults, QueryDuringTheInstallationOfItsPackageIsAnswered)
{
    TestPackage package = NewPackage("Broad");
    package.terrainSize = 256u << 20;
    Serve(package);
    Start();
    m_Client->DownloadPackage(package.uid, boost::none, boost::none);
    ASSERT_TRUE(WaitUntil(
        [&] { return m_Events.HasProgress(package.uid, DownloadState::Extracting); }, 15s))
        << ServiceLog();
    EXPECT_TRUE(OtherClientIsAnswered(package.uid)) << ServiceLog();
    ASSERT_NO_FATAL_FAILURE(ExpectFinished(1, package.uid, DownloadResult::Success));
    Stop();
}

// A client that asks for the base that a delta's download is bringing gets the base's result;
// the delta's client gets the delta's.
TEST_F(SystemTransferResults, BaseRequestedWhileADeltaBringsItEndsForItsClient)
{
    StartDeltaOfSlowBase();
    if (HasFatalFailure()) {
        return;
    }
    OtherClientRequestsDownload(m_Base.uid);
    EXPECT_EQ(OtherClientFinished(m_Base.uid),
              std::optional<std::uint8_t>(static_cast<std::uint8_t>(DownloadResult::Success)))
        << ServiceLog();
    const auto finished = m_Events.WaitForFinishedOf(m_Delta.uid);
    ASSERT_TRUE(finished) << ServiceLog();
    EXPECT_EQ(*finished, DownloadResult::Success) << ServiceLog();
    // The delta's client hears of its own result only.
    EXPECT_FALSE(m_Events.WaitForFinishedOf(m_Base.uid, 0s).has_value());
    Stop();
}

// A delta requested while another client's download of its base is still being queried waits
// for that base: both clients get their results and both packages are installed.
TEST_F(SystemTransferResults, DeltaRequestedWhileItsBaseIsQueriedForAnotherClientFollowsIt)
{
    m_Base = ServeIncompressible("Vale", 100000);
    // A long comment in the served metadata keeps the base's query busy on the slow path.
    std::ofstream(
        (m_Docroot.path() / boost::uuids::to_string(m_Base.uid) / "metadata.mrf").string(),
        std::ios::app)
        << "<!--" << std::string(1000000, 'x') << "-->\n";
    m_Delta = NewPackage("Vale winter");
    m_Delta.baseUID = m_Base.uid;
    m_Delta.dlntSize = 5000;
    Serve(m_Delta);
    Start("/slow");
    OtherClientRequestsDownload(m_Base.uid);
    ASSERT_TRUE(WaitUntil(
        [&] { return ServiceLog().find("Querying package for download") != std::string::npos; },
        10s))
        << ServiceLog();
    m_Client->DownloadPackage(m_Delta.uid, boost::none, boost::none);
    EXPECT_EQ(OtherClientFinished(m_Base.uid),
              std::optional<std::uint8_t>(static_cast<std::uint8_t>(DownloadResult::Success)))
        << ServiceLog();
    const auto finished = m_Events.WaitForFinishedOf(m_Delta.uid, 30s);
    ASSERT_TRUE(finished) << ServiceLog();
    EXPECT_EQ(*finished, DownloadResult::Success) << ServiceLog();
    EXPECT_TRUE(fs::is_regular_file(Maps() / "Vale" / "metadata.mrf"));
    EXPECT_TRUE(fs::is_regular_file(Maps() / "Vale" / "deltas" / "Vale winter" / "metadata.mrf"));
    Stop();
}

// A delta cancelled while its base downloads ends under its own UUID; nothing is installed
// and nothing is left in the temporary folder.
TEST_F(SystemTransferResults, DeltaCancelledWhileItsBaseDownloadsEndsUnderItsOwnUUID)
{
    StartDeltaOfSlowBase();
    if (HasFatalFailure()) {
        return;
    }
    m_Client->CancelDownload(m_Delta.uid);
    const auto finished = m_Events.WaitForFinishedOf(m_Delta.uid);
    ASSERT_TRUE(finished) << ServiceLog();
    EXPECT_EQ(*finished, DownloadResult::Cancelled);
    EXPECT_FALSE(fs::exists(Maps() / "Vale"));
    EXPECT_TRUE(TempEmptied()) << ServiceLog();
    Stop(true);
}

// A download cancelled while the service still asks a server that does not answer ends at
// once with Cancelled.
TEST_F(SystemTransferResults, DownloadCancelledBeforeItsFirstByteEndsAtOnce)
{
    const StallingPeer silent;
    WriteConfiguration(silent.Url("http"));
    StartService();
    const boost::uuids::uuid uid = boost::uuids::random_generator()();
    m_Client->DownloadPackage(uid, boost::none, boost::none);
    // The service waits for the server's first answer.
    ASSERT_TRUE(WaitUntil([&] { return silent.StalledConnections() > 0; }, 20s)) << ServiceLog();
    const auto cancelled = std::chrono::steady_clock::now();
    m_Client->CancelDownload(uid);
    const auto finished = m_Events.WaitForFinishedOf(uid);
    ASSERT_TRUE(finished) << ServiceLog();
    EXPECT_EQ(*finished, DownloadResult::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);
    EXPECT_TRUE(TempEmptied()) << ServiceLog();
    Stop(true);
}

TEST_F(SystemTransferEnd, ResumedUploadThatSucceedsLeavesNothingBehind)
{
    ResumeAnUpload(false);
}

TEST_F(SystemTransferEnd, ResumedUploadThatFailsLeavesNothingBehind)
{
    ResumeAnUpload(true);
}

TEST_F(SystemTransferEnd, ResumedDownloadThatSucceedsLeavesNothingBehind)
{
    ResumeADownload(false);
}

TEST_F(SystemTransferEnd, ResumedDownloadThatFailsLeavesNothingBehind)
{
    ResumeADownload(true);
}

// A few kilobytes to download that declare far more than the folder holds: refused before
// anything is extracted.
TEST_F(SystemTransferEnd, ZipBombFailsForLackOfDiskSpaceBeforeExtracting)
{
    TestPackage bomb = NewPackage("Bomb");
    bomb.terrainSize = 256u << 20;
    DownloadWithoutRoom(bomb, "size=16m");
    if (IsSkipped()) {
        return;
    }
    EXPECT_NE(ServiceLog().find("Not enough disk space to extract the package"), std::string::npos);
}

// The folder runs out of room while extracting (out of file entries, which its free space does
// not show).
TEST_F(SystemTransferEnd, FolderFillingDuringExtractionFailsForLackOfDiskSpace)
{
    TestPackage many = NewPackage("Many");
    for (int i = 0; i < 40; ++i) {
        many.customFiles.push_back("actor" + std::to_string(i) + ".act");
    }
    DownloadWithoutRoom(many, "size=64m,nr_inodes=16");
}

namespace {

// Every entry below `folder` with its mode, owner and group.
std::map<std::string, std::tuple<mode_t, uid_t, gid_t>> Ownership(const fs::path& folder)
{
    std::map<std::string, std::tuple<mode_t, uid_t, gid_t>> entries;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        struct stat status
        {
        };
        ::lstat(it->path().c_str(), &status);
        entries[it->path().string()] = {status.st_mode, status.st_uid, status.st_gid};
    }
    return entries;
}

// Acting as a member of the users group: the service runs as root here, the member as "nobody".
class SystemMemberLinks : public SystemDownload
{
protected:
    void SetUp() override
    {
        m_Member = NobodyIn(hv::platform::UsersGroupName());
        if (::geteuid() != 0 || !m_Member) {
            GTEST_SKIP() << "needs root, the user \"nobody\" and the users group";
        }
        SystemDownload::SetUp();
        // The member reaches the map package folder.
        ASSERT_EQ(0, ::chmod(m_Root.path().c_str(), 0755));
        fs::create_directory(Outside());
    }
    // Installs a base "Coast" through the service, which opens its folder to the group, and
    // serves `deltas` deltas of it, "Coast 0", "Coast 1", ...
    std::vector<TestPackage> InstallBaseServingDeltas(int deltas)
    {
        TestPackage base;
        base.uid = boost::uuids::random_generator()();
        base.name = "Coast";
        Serve(base);
        std::vector<TestPackage> served;
        for (int i = 0; i < deltas; ++i) {
            TestPackage delta;
            delta.uid = boost::uuids::random_generator()();
            delta.baseUID = base.uid;
            delta.name = "Coast " + std::to_string(i);
            delta.dlntSize = 5000;
            Serve(delta);
            served.push_back(delta);
        }
        Start();
        m_Client->DownloadPackage(base.uid, boost::none, boost::none);
        ExpectFinished(1, base.uid, DownloadResult::Success);
        return served;
    }
    // Outside the map package folder, writable by root alone.
    fs::path Outside() const { return m_Root.path() / "outside"; }

    std::optional<Credentials> m_Member;
};

} // namespace

TEST_F(SystemMemberLinks, DeltasLinkPlantedInAnInstalledBaseFailsTheDelta)
{
    const auto deltas = InstallBaseServingDeltas(1);
    const std::string target = Outside().string();
    const std::string link = (Maps() / "Coast" / "deltas").string();
    UnprivilegedChild planter(*m_Member,
                              [&] { return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : 1; });
    ASSERT_EQ(planter.Wait(10s), std::optional<int>(0));

    m_Client->DownloadPackage(deltas[0].uid, boost::none, boost::none);
    ExpectFinished(2, deltas[0].uid, DownloadResult::OtherFailure);
    EXPECT_TRUE(fs::is_empty(Outside()));
    // The log may reach its file after the message reached the client.
    EXPECT_TRUE(WaitUntil(
        [&] { return ServiceLog().find("Failed to move package (from '") != std::string::npos; },
        10s))
        << ServiceLog();
    Stop(true);
}

// While deltas are installed, the member keeps swapping the base's "deltas" folder for a link
// to a folder that holds root's private folders under the deltas' names, and back. Whether a
// delta installs or fails, nothing there changes.
TEST_F(SystemMemberLinks, DeltasSwappedForALinkDuringInstallsChangeNothingOutside)
{
    const auto deltas = InstallBaseServingDeltas(16);
    for (const TestPackage& delta : deltas) {
        fs::create_directory(Outside() / delta.name);
        std::ofstream((Outside() / delta.name / "private").string()) << "root's";
        ASSERT_EQ(0, ::chmod((Outside() / delta.name).c_str(), 0700));
        ASSERT_EQ(0, ::chmod((Outside() / delta.name / "private").c_str(), 0600));
    }
    const auto before = Ownership(Outside());
    const std::string target = Outside().string();
    const std::string folder = (Maps() / "Coast" / "deltas").string();
    const std::string link = (Maps() / "Coast" / "deltas.link").string();
    const std::string stop = (m_Root.path() / "stop").string();
    // Each swap exchanges the folder and the link in one step, so the folder is never missing.
    UnprivilegedChild racer(*m_Member, [&] {
        const timespec pause = {0, 200000};
        if (::symlink(target.c_str(), link.c_str()) != 0) {
            return 1;
        }
        while (::access(stop.c_str(), F_OK) != 0) {
            if (::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) ==
                0) {
                ::nanosleep(&pause, nullptr);
                ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
            }
            ::nanosleep(&pause, nullptr);
        }
        return 0;
    });
    for (std::size_t i = 0; i < deltas.size(); ++i) {
        m_Client->DownloadPackage(deltas[i].uid, boost::none, boost::none);
        ASSERT_TRUE(m_Events.WaitForFinished(i + 2)) << ServiceLog();
    }
    std::ofstream(stop) << "stop";
    EXPECT_EQ(racer.Wait(10s), std::optional<int>(0));
    EXPECT_EQ(Ownership(Outside()), before);
    // The map package directory's scans meanwhile read through the link and report checks of
    // what they found there, so the log is not checked.
    m_Client->Disconnect();
    m_Service->Signal(SIGTERM);
    EXPECT_EQ(m_Service->Wait(30s), std::optional<int>(0)) << ServiceLog();
}

// Killed after the package was renamed into place but before its saved job was dropped, the
// service ends the restored download as installed at its next start, without asking its server
// (which no longer has it here): the package is there once, opened to the users group, and the
// download's client hears of its success.
TEST_F(SystemDownload, DownloadKilledAfterItsInstallationEndsInstalledAfterRestart)
{
    Start();
    // The service is frozen once the package is in place, and killed if its saved job is still
    // in the file; a machine so loaded that the freeze came too late gets another package.
    std::optional<TestPackage> caught;
    std::vector<std::string> expected = {"Default"};
    for (int attempt = 0; attempt < 3 && !caught; ++attempt) {
        TestPackage package;
        package.uid = boost::uuids::random_generator()();
        package.name = "Heath " + std::to_string(attempt);
        // Many files make the time from the rename to the saved jobs file's update long.
        for (int i = 0; i < 12000; ++i) {
            package.customFiles.push_back("stone" + std::to_string(i) + ".act");
        }
        Serve(package);
        m_Client->DownloadPackage(package.uid, boost::none, boost::none);
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(Maps() / package.name); }, 60s))
            << ServiceLog();
        m_Service->Signal(SIGSTOP);
        expected.push_back(package.name);
        try {
            const auto saved = ReadSavedJobsFile(m_Root.path() / "jobs" / "SavedJobs.bin");
            if (saved.size() == 1 && saved.begin()->second.get<std::wstring>(L"uid") ==
                                         NarrowToWide(boost::uuids::to_string(package.uid))) {
                caught = package;
                break;
            }
        } catch (const std::exception&) {
            // dropped already
        }
        m_Service->Signal(SIGCONT);
        ASSERT_NO_FATAL_FAILURE(ExpectFinished(attempt + 1, package.uid, DownloadResult::Success));
    }
    ASSERT_TRUE(caught) << "the saved job was dropped before each freeze";
    m_Service->Signal(SIGKILL);
    ASSERT_FALSE(m_Service->Wait(30s).has_value());
    m_Client->Disconnect();
    fs::remove(m_Ipc.File(DAZodOravazore::kServerQueueName));
    fs::remove_all(m_Docroot.path() / boost::uuids::to_string(caught->uid));

    ExpectFinishedAfterRestart(*caught, expected.size() - 1);
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(Maps())) {
        folders.push_back(entry.path().filename().string());
    }
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, expected);
    const fs::path folder = Maps() / caught->name;
    const std::string installed = "Package " + boost::uuids::to_string(caught->uid) +
                                  " is installed already in '" + folder.string() + "'";
    EXPECT_TRUE(WaitUntil([&] { return ServiceLog().find(installed) != std::string::npos; }, 10s))
        << ServiceLog();
    struct stat status
    {
    };
    ASSERT_EQ(0, ::stat(folder.c_str(), &status));
    EXPECT_EQ(status.st_mode & (S_ISGID | S_IRWXG), S_ISGID | S_IRWXG);
    // A correct recovery: nothing is logged as an error.
    Stop();
}

// A temporary folder that exists but refuses files is reported at start, and a download ends
// with a local failure instead of finding no package.
TEST_F(SystemTransferEnd, UnwritableTemporaryFolderIsReportedAndDownloadsFailLocally)
{
    const TmpfsMount readOnly(Temp(), "size=1m", true);
    if (!readOnly.Mounted()) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here";
    }
    const TestPackage package = NewPackage("Fenn");
    Serve(package);
    Start();
    m_Client->DownloadPackage(package.uid, boost::none, boost::none);
    ASSERT_NO_FATAL_FAILURE(ExpectFinished(1, package.uid, DownloadResult::OtherFailure));
    Stop(true);
    EXPECT_NE(
        ServiceLog().find("Temporary folder '" + Temp().string() +
                          "' cannot be written (Read-only file system)! Downloads will fail."),
        std::string::npos)
        << ServiceLog();
}
