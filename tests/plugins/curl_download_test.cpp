// Query and download through the libcurl plug-ins against real HTTP, HTTPS, FTP and FTPS
// servers on 127.0.0.1.
#include <chrono>
#include <memory>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "plugins/ftpnetworkplugin.h"
#include "plugins/httpnetworkplugin.h"
#include "plugins/httpsnetworkplugin.h"
#include "plugins/pluginfactory.h"
#include "tests/plugins/curl_peers.h"
#include "tests/plugins/curl_test_support.h"
#include "tests/plugins/stalling_peer.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;

namespace {

// The servers shared by the tests: a scratch root written by WritePackage and given to both peers,
// an nginx peer for HTTP and HTTPS, and an FTP peer. root is declared first, so it exists before
// the peers are built from its path and outlives them.
struct Peers
{
    ScratchFolder root;
    NginxPeer nginx{root.path()};
    FtpPeer ftp{root.path()};
};

// The kinds of server a plugin can be pointed at; the two HTTPS kinds differ only in whether the
// peer's certificate is checked.
enum class Server
{
    Http,
    HttpsVerified,
    HttpsUnverified,
    Ftp,
    FtpsVerified,
};

// Label for SCOPED_TRACE; default stands for FtpsVerified, the one enumerator without its own
// case.
const char* Name(Server server)
{
    switch (server) {
    case Server::Http:
        return "Http";
    case Server::HttpsVerified:
        return "HttpsVerified";
    case Server::HttpsUnverified:
        return "HttpsUnverified";
    case Server::Ftp:
        return "Ftp";
    default:
        return "FtpsVerified";
    }
}

// Where a transfer is interrupted: while paused before its first block, or part way through
// the archive on the server's throttled path.
struct Interruption
{
    Server server;
    bool throttled;
};

// Interrupted while paused on HTTP and FTP, and part way through only on HTTP, whose throttled
// /slow location StartInterruptible uses.
const Interruption kInterruptions[] = {
    {Server::Http, false}, {Server::Ftp, false}, {Server::Http, true}};

// Fixture over the shared peers: Root and Entry read the static s_Servers, while gtest builds a
// new fixture for each test, so each test gets its own temporary folder.
class CurlTransfer : public PeerFixture<Peers>
{
protected:
    ScratchFolder temporary;

    static const fs::path& Root() { return s_Servers->root.path(); }

    // Builds the server entry for one kind; path goes to the peer's URL builders, so a non-empty
    // path such as "/slow" or "/norange" selects another served location.
    static ServerAddress Entry(Server server, const std::string& path = "")
    {
        ServerAddress entry;
        const std::wstring certificate = NarrowToWide(s_Servers->nginx.Certificate().string());
        switch (server) {
        case Server::Http:
            entry.m_Address = s_Servers->nginx.HttpUrl(path);
            break;
        case Server::HttpsVerified:
            entry.m_Address = s_Servers->nginx.HttpsUrl(path);
            entry.SetProperty(L"CertificatePath", certificate);
            break;
        case Server::HttpsUnverified:
            entry.m_Address = s_Servers->nginx.HttpsUrl(path);
            entry.SetProperty(L"VerifyPeer", L"false");
            break;
        // Both FTP kinds log in with the peer's test account; FTPS also turns on SSL and trusts
        // the FTP peer's own certificate.
        case Server::Ftp:
        case Server::FtpsVerified:
            entry.m_Address = s_Servers->ftp.Url(path);
            entry.SetProperty(L"username", L"tester");
            entry.SetProperty(L"password", L"secret");
            if (server == Server::FtpsVerified) {
                entry.SetProperty(L"SSL", L"true");
                entry.SetProperty(L"CertificatePath",
                                  NarrowToWide(s_Servers->ftp.Certificate().string()));
            }
            break;
        }
        return entry;
    }

    // Jobs made here report to the fixture's executive; tests that check notifications build their
    // job with a RecordingExecutive instead.
    std::unique_ptr<CurlTestJob> Job(JobType type, const boost::uuids::uuid& uid)
    {
        auto job = std::make_unique<CurlTestJob>(type, uid, &executive);
        job->SetTemporaryFolder(NarrowToWide(temporary.path().string()));
        return job;
    }

    std::unique_ptr<IPlugin> StartInterruptible(CurlTestJob& job, RecordingExecutive& recorder,
                                                const Interruption& where);
};

const Server kAllServers[] = {Server::Http, Server::HttpsVerified, Server::HttpsUnverified,
                              Server::Ftp, Server::FtpsVerified};

} // namespace

TEST_F(CurlTransfer, QueryAnswersForABasePackageOnEveryKindOfServer)
{
    // Written once and queried from all five servers, since both peers serve the same root.
    const ServedPackage package = WritePackage(Root(), 5000);
    for (Server server : kAllServers) {
        SCOPED_TRACE(Name(server));
        auto job = Job(JobType::Query, package.uid);
        auto plugin = CreateQueryPlugin(job.get(), Entry(server));
        ASSERT_NE(plugin, nullptr);
        RunTask(*job, *plugin);
        EXPECT_EQ(plugin->GetState(), PluginState::Succeeded);
        const PackageInfo info = plugin->GetPackageInfo();
        EXPECT_FALSE(info.isDelta);
        EXPECT_EQ(info.uidBase, package.uid);
        EXPECT_TRUE(info.basePackageFound);
        EXPECT_EQ(info.baseName, L"Alps");
        EXPECT_EQ(info.baseAuthor, L"Tester");
        EXPECT_EQ(info.baseDescription, L"Snowy");
        EXPECT_EQ(info.baseSize, 1000u);
        EXPECT_EQ(info.baseDownloadSize, 5000u);
        const auto* curl = dynamic_cast<CCURLPluginBase*>(plugin.get());
        // The one base server listed is the address the plugin resolved for the package, not the
        // entry it was given.
        EXPECT_EQ(info.baseServers, std::vector<std::wstring>{curl->GetPackageAddress()});
        EXPECT_FALSE(info.deltaPackageFound);
        // The temporary metadata file is gone.
        EXPECT_TRUE(fs::is_empty(temporary.path()));
    }
}

TEST_F(CurlTransfer, QueryOfADeltaFillsTheDeltaSide)
{
    const boost::uuids::uuid base = boost::uuids::random_generator()();
    // Passing a base uid makes the served package a delta of that base; the base itself is not
    // served, so only the delta side is found and no base server is listed.
    const ServedPackage package = WritePackage(Root(), 700, base);
    auto job = Job(JobType::Query, package.uid);
    CHTTPNetworkPlugin plugin(job.get(), Entry(Server::Http));
    RunTask(*job, plugin);
    ASSERT_EQ(plugin.GetState(), PluginState::Succeeded);
    const PackageInfo info = plugin.GetPackageInfo();
    EXPECT_TRUE(info.isDelta);
    EXPECT_EQ(info.uidBase, base);
    EXPECT_EQ(info.uidDelta, package.uid);
    EXPECT_TRUE(info.deltaPackageFound);
    EXPECT_EQ(info.deltaDownloadSize, 700u);
    EXPECT_EQ(info.deltaName, L"Alps");
    EXPECT_FALSE(info.basePackageFound);
    EXPECT_TRUE(info.baseServers.empty());
}

TEST_F(CurlTransfer, QueryOfAMissingPackageFails)
{
    // Metadata is written but the archive is left out, so a query finds the package folder but no
    // archive.
    const ServedPackage withoutArchive = WritePackage(Root(), 10, {}, false);
    const boost::uuids::uuid missing = boost::uuids::random_generator()();
    // Error 9 in the FTP case is libcurl's remote access denied, which it returns when the server
    // refuses the change of directory.
    const struct
    {
        Server server;
        boost::uuids::uuid uid;
        PluginFailureReason reason;
        const char* message;
    } cases[] = {
        // An HTTP error page is no metadata file.
        {Server::Http, missing, PluginFailureReason::MetadataError,
         "Error retrieving metadata from file!"},
        // The package folder is not there: the change of directory fails.
        {Server::Ftp, missing, PluginFailureReason::TransferFailed,
         "CURL metadata file query failed wih error 9 '"},
        // The length of the error page is not the archive's.
        {Server::Http, withoutArchive.uid, PluginFailureReason::PackageNotFound,
         "Error retrieving archive file size!"},
    };
    // A new capturing log for each case, so each message is looked for only among that case's
    // lines; after each failure the temporary folder must be empty again.
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.message);
        ScopedCapturingLog log;
        auto job = Job(JobType::Query, entry.uid);
        auto plugin = CreateQueryPlugin(job.get(), Entry(entry.server));
        RunTask(*job, *plugin);
        EXPECT_EQ(plugin->GetState(), PluginState::Failed);
        EXPECT_EQ(plugin->GetFailureReason(), entry.reason);
        // A failed query leaves the package info at its default value.
        EXPECT_EQ(plugin->GetPackageInfo(), PackageInfo{});
        EXPECT_FALSE(log->Matching(entry.message, "[PC]").empty());
        EXPECT_TRUE(fs::is_empty(temporary.path()));
    }
}

TEST_F(CurlTransfer, AnOversizedMetadataFileIsRefused)
{
    // Metadata is read whole into memory; more than 32 MiB is not taken from a server.
    const ServedPackage package = WritePackage(Root(), 10);
    const fs::path metadata = Root() / boost::uuids::to_string(package.uid) / "metadata.mrf";
    // One byte over the limit: 32 * 1024 * 1024 + 1 = 33554433 bytes. resize_file pads with zero
    // bytes, so the file is refused for its size alone.
    fs::resize_file(metadata, 32 * 1024 * 1024 + 1);
    ScopedCapturingLog log;
    auto job = Job(JobType::Query, package.uid);
    auto plugin = CreateQueryPlugin(job.get(), Entry(Server::Http));
    RunTask(*job, *plugin);
    EXPECT_EQ(plugin->GetState(), PluginState::Failed);
    EXPECT_EQ(plugin->GetFailureReason(), PluginFailureReason::TransferFailed);
    // Error 23 is libcurl's write error, returned when the write callback accepts fewer bytes than
    // it was handed; here that happens once the limit is passed.
    EXPECT_FALSE(log->Matching("CURL metadata file query failed wih error 23 '", "[PC]").empty());
    EXPECT_TRUE(fs::is_empty(temporary.path()));
    // The shared root outlives this test, so the oversized file is removed.
    fs::remove(metadata);
}

TEST_F(CurlTransfer, VerifiedTlsRefusesAServerItCannotTrust)
{
    const ServedPackage package = WritePackage(Root(), 10);
    for (Server server : {Server::HttpsVerified, Server::FtpsVerified}) {
        SCOPED_TRACE(Name(server));
        // Each kind is given the other peer's certificate, so the chain cannot be verified and the
        // query fails as a transfer error.
        ServerAddress entry = Entry(server);
        // Trusting only the other peer's certificate.
        entry.SetProperty(L"CertificatePath",
                          NarrowToWide(server == Server::HttpsVerified
                                           ? s_Servers->ftp.Certificate().string()
                                           : s_Servers->nginx.Certificate().string()));
        auto job = Job(JobType::Query, package.uid);
        auto plugin = CreateQueryPlugin(job.get(), entry);
        RunTask(*job, *plugin);
        EXPECT_EQ(plugin->GetState(), PluginState::Failed);
        EXPECT_EQ(plugin->GetFailureReason(), PluginFailureReason::TransferFailed);
    }
}

TEST_F(CurlTransfer, DownloadFetchesTheArchiveFromEveryKindOfServer)
{
    const ServedPackage package = WritePackage(Root(), 300000);
    for (Server server : kAllServers) {
        SCOPED_TRACE(Name(server));
        // A fresh recorder for each server, so the notification indices below count from this
        // download only.
        RecordingExecutive recorder;
        auto job = std::make_unique<CurlTestJob>(JobType::Download, package.uid, &recorder);
        job->SetTemporaryFolder(NarrowToWide(temporary.path().string()));
        auto plugin = CreateDownloadPlugin(job.get(), Entry(server));
        RunTask(*job, *plugin);
        ASSERT_EQ(plugin->GetState(), PluginState::Succeeded);
        const std::wstring file = job->GetLocalFile();
        // The archive lands in the job's temporary folder with a .zip extension.
        EXPECT_EQ(fs::path(WideToNarrow(file)).parent_path(), temporary.path());
        EXPECT_EQ(fs::path(WideToNarrow(file)).extension(), ".zip");
        EXPECT_TRUE(ReadFile(file) == package.archive);
        const auto notifications = recorder.Notifications();
        // At least the three states plus a final report at 100 percent; the first three are
        // checked by position, the last one by value.
        ASSERT_GE(notifications.size(), 4u);
        EXPECT_EQ(notifications[0].m_State, 1); // Querying
        EXPECT_EQ(notifications[1].m_State, 2); // Allocating
        EXPECT_EQ(notifications[2].m_State, 3); // Downloading
        EXPECT_EQ(notifications.back().m_State, 3);
        EXPECT_EQ(notifications.back().m_Progress, 100.0f);
        for (const auto& notification : notifications) {
            EXPECT_EQ(notification.m_UID, package.uid);
        }
        // Removed before the emptiness check, which then shows that the download left no other
        // file behind.
        fs::remove(WideToNarrow(file));
        // Only the archive was left in the temporary folder.
        EXPECT_TRUE(fs::is_empty(temporary.path()));
    }
}

TEST_F(CurlTransfer, DownloadOfAMissingArchiveFails)
{
    const ServedPackage withoutArchive = WritePackage(Root(), 10, {}, false);
    // HTTP answers the size probe with an error status; FTP fails the probe, which ends the
    // task without a verdict.
    const struct
    {
        Server server;
        PluginState state;
        PluginFailureReason reason;
    } cases[] = {{Server::Http, PluginState::Failed, PluginFailureReason::PackageNotFound},
                 {Server::Ftp, PluginState::Idle, PluginFailureReason::None}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(Name(entry.server));
        // Both job types are run through a download plugin, and the case's outcome is expected for
        // each.
        for (JobType type : {JobType::Query, JobType::Download}) {
            auto job = Job(type, withoutArchive.uid);
            auto plugin = CreateDownloadPlugin(job.get(), Entry(entry.server));
            RunTask(*job, *plugin);
            EXPECT_EQ(plugin->GetState(), entry.state);
            EXPECT_EQ(plugin->GetFailureReason(), entry.reason);
            EXPECT_TRUE(fs::is_empty(temporary.path()));
        }
    }
}

// A local file that holds the first `offset` bytes of the archive and garbage after them, and
// the saved state of a download stopped there.
struct PartialDownload
{
    boost::property_tree::wptree state;
    std::wstring file;
};

// Builds a saved state in the form RestoreDownloadPlugin reads: the server entry under
// serverAddress, the package's remote folder, the local file and the two byte counts.
PartialDownload MakePartial(const fs::path& folder, const ServedPackage& package,
                            const ServerAddress& server, std::size_t offset)
{
    PartialDownload partial;
    partial.file = NarrowToWide((folder / "partial.zip").string());
    // The file always has the archive's full length: with 200000 archive bytes and offset 120000
    // it holds 120000 real bytes and then 80000 'x' bytes, which the resume has to overwrite; with
    // offset equal to the size it is the whole archive.
    WriteFile(folder / "partial.zip", package.archive.substr(0, offset) +
                                          std::string(package.archive.size() - offset, 'x'));
    server.Save(partial.state.put_child(L"serverAddress", {}));
    // The address, a slash, the uid and a trailing slash, giving "<address>/<uid>/".
    partial.state.put(L"remoteAddress", server.m_Address + L"/" +
                                            NarrowToWide(boost::uuids::to_string(package.uid)) +
                                            L"/");
    partial.state.put(L"localAddress", partial.file);
    partial.state.put(L"totalDownloadedSize", std::uint64_t(offset));
    partial.state.put(L"totalSize", std::uint64_t(package.archive.size()));
    // TLS keys get defaults first, so any property the entry itself sets, such as SSL for FTPS,
    // replaces them in the loop below.
    partial.state.put(L"SSL", false);
    partial.state.put(L"VerifyPeer", false);
    partial.state.put(L"CertificatePath", L"");
    for (const auto& property : server.m_Properties) {
        partial.state.put(property.first, property.second);
    }
    return partial;
}

TEST_F(CurlTransfer, ResumedDownloadContinuesFromTheSavedOffset)
{
    const ServedPackage package = WritePackage(Root(), 200000);
    const std::size_t size = package.archive.size();
    for (Server server : {Server::Http, Server::Ftp}) {
        // Part way, and a file that is complete already (an HTTP server answers 416 to that).
        for (std::size_t offset : {std::size_t(120000), size}) {
            SCOPED_TRACE(std::string(Name(server)) + " from " + std::to_string(offset));
            RecordingExecutive recorder;
            CurlTestJob job(JobType::Download, package.uid, &recorder);
            job.resumed = true;
            const PartialDownload partial =
                MakePartial(temporary.path(), package, Entry(server), offset);
            auto plugin = RestoreDownloadPlugin(&job, partial.state);
            ASSERT_NE(plugin, nullptr);
            // Restoring alone already points the job at the saved local file, before anything
            // runs.
            EXPECT_EQ(job.GetLocalFile(), partial.file);
            RunTask(job, *plugin);
            ASSERT_EQ(plugin->GetState(), PluginState::Succeeded);
            EXPECT_TRUE(ReadFile(partial.file) == package.archive);
            const auto saved = plugin->SaveState();
            // The saved count reaches the full size whether or not anything was left to fetch.
            EXPECT_EQ(saved.get<std::uint64_t>(L"totalDownloadedSize"), size);
            // Progress counts from the offset.
            float first = -1;
            for (const auto& notification : recorder.Notifications()) {
                if (notification.m_State == 3 && notification.m_Progress > 0 && first < 0) {
                    first = notification.m_Progress;
                }
            }
            if (offset < size) {
                // Resuming at 120000 of the 200000 bytes asked of WritePackage starts at 60
                // percent, so a first report above 60 shows that progress counts from the offset
                // and not from zero.
                EXPECT_GT(first, 60.0f);
                EXPECT_EQ(recorder.Notifications().back().m_Progress, 100.0f);
            }
        }
    }
}

TEST_F(CurlTransfer, ResumeFromAServerThatIgnoresRangesFailsWithoutTouchingTheFile)
{
    const ServedPackage package = WritePackage(Root(), 50000);
    ScopedCapturingLog log;
    CurlTestJob job(JobType::Download, package.uid, &executive);
    job.resumed = true;
    const PartialDownload partial =
        MakePartial(temporary.path(), package, Entry(Server::Http, "/norange"), 20000);
    const std::string before = ReadFile(partial.file);
    auto plugin = RestoreDownloadPlugin(&job, partial.state);
    RunTask(job, *plugin);
    EXPECT_EQ(plugin->GetState(), PluginState::Failed);
    EXPECT_EQ(plugin->GetFailureReason(), PluginFailureReason::TransferFailed);
    // Error 33 is libcurl's range error: the server did not honour the resume offset.
    EXPECT_FALSE(log->Matching("CURL transfer failed wih error 33 '", "[PC]").empty());
    // The file, 20000 good bytes followed by 'x' bytes, is byte for byte what it was before.
    EXPECT_TRUE(ReadFile(partial.file) == before);
}

TEST_F(CurlTransfer, SpeedLimitSlowsTheDownload)
{
    const ServedPackage package = WritePackage(Root(), 4096 * 1024);
    auto job = Job(JobType::Download, package.uid);
    // libcurl lets about a second's worth through at once; unlimited, the same download takes
    // a few milliseconds here.
    job->maxSpeed = 1024 * 1024;
    auto plugin = CreateDownloadPlugin(job.get(), Entry(Server::Http));
    const auto start = std::chrono::steady_clock::now();
    RunTask(*job, *plugin);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(plugin->GetState(), PluginState::Succeeded);
    EXPECT_GE(elapsed, 2s);
    EXPECT_TRUE(ReadFile(job->GetLocalFile()) == package.archive);
}

namespace {

// Waits until the download reported some progress.
bool WaitForProgress(const RecordingExecutive& executive)
{
    // Polls the recorder for up to 10 seconds for a Downloading report with progress above zero;
    // false if none comes.
    return WaitUntil(
        [&] {
            for (const auto& notification : executive.Notifications()) {
                if (notification.m_State == 3 && notification.m_Progress > 0) {
                    return true;
                }
            }
            return false;
        },
        10s);
}

} // namespace

namespace {

} // namespace

// Starts the download and returns once it is paused before its first block or, throttled,
// has written some of it; null when that did not happen.
std::unique_ptr<IPlugin> CurlTransfer::StartInterruptible(CurlTestJob& job,
                                                          RecordingExecutive& recorder,
                                                          const Interruption& where)
{
    job.SetTemporaryFolder(NarrowToWide(temporary.path().string()));
    // Throttled transfers go through the /slow location, so there is time to interrupt them part
    // way.
    auto plugin = CreateDownloadPlugin(&job, Entry(where.server, where.throttled ? "/slow" : ""));
    bool reached = false;
    if (where.throttled) {
        // The throttled download is started directly after ExpectPlugins(1) and counts as reached
        // once progress shows; the other case leaves it to StartPaused to hold the download before
        // its first block.
        job.ExpectPlugins(1);
        plugin->StartDownload();
        reached = WaitForProgress(recorder);
    } else {
        reached = StartPaused(job, *plugin, recorder);
    }
    // If the point was not reached, the download is cancelled and waited for, so nothing is still
    // running when null is returned.
    if (!reached) {
        job.RequestCancel();
        job.WaitForPlugins();
        return nullptr;
    }
    return plugin;
}

TEST_F(CurlTransfer, PauseAndResumeDuringADownload)
{
    const ServedPackage package = WritePackage(Root(), 300000);
    for (Server server : {Server::Http, Server::Ftp}) {
        SCOPED_TRACE(Name(server));
        RecordingExecutive recorder;
        ScopedCapturingLog log;
        CurlTestJob job(JobType::Download, package.uid, &recorder);
        job.SetTemporaryFolder(NarrowToWide(temporary.path().string()));
        auto plugin = CreateDownloadPlugin(&job, Entry(server));
        ASSERT_TRUE(StartPaused(job, *plugin, recorder));
        EXPECT_TRUE(job.IsPaused());
        // Nothing is written while paused: the time paused is what is checked, so it is kept.
        std::this_thread::sleep_for(300ms);
        // While paused, no Downloading report may carry progress above zero.
        for (const auto& notification : recorder.Notifications()) {
            EXPECT_FALSE(notification.m_State == 3 && notification.m_Progress > 0);
        }
        // Lifting the pause lets the held transfer run to its end, which WaitForPlugins then waits
        // for.
        job.SetPauseRequest(false);
        job.WaitForPlugins();
        ASSERT_EQ(plugin->GetState(), PluginState::Succeeded);
        EXPECT_FALSE(job.IsPaused());
        EXPECT_FALSE(log->Matching("Pausing download", "[PC]").empty());
        EXPECT_FALSE(log->Matching("Resuming download", "[PC]").empty());
        EXPECT_TRUE(ReadFile(job.GetLocalFile()) == package.archive);
        const auto notifications = recorder.Notifications();
        EXPECT_EQ(notifications.back().m_State, 3);
        EXPECT_EQ(notifications.back().m_Progress, 100.0f);
        fs::remove(WideToNarrow(job.GetLocalFile()));
    }
}

TEST_F(CurlTransfer, StopSavesAStateThatResumes)
{
    const ServedPackage package = WritePackage(Root(), 400000);
    for (const Interruption& where : kInterruptions) {
        SCOPED_TRACE(std::string(Name(where.server)) + (where.throttled ? " throttled" : ""));
        boost::property_tree::wptree saved;
        std::wstring file;
        {
            RecordingExecutive recorder;
            ScopedCapturingLog log;
            CurlTestJob job(JobType::Download, package.uid, &recorder);
            auto plugin = StartInterruptible(job, recorder, where);
            ASSERT_NE(plugin, nullptr);
            job.RequestStop();
            job.WaitForPlugins();
            ASSERT_EQ(plugin->GetState(), PluginState::Stopped);
            EXPECT_FALSE(log->Matching("Data download was stopped!", "[PC]").empty());
            saved = plugin->SaveState();
            file = job.GetLocalFile();
            EXPECT_EQ(saved.get<std::wstring>(L"localAddress"), file);
            const auto done = saved.get<std::uint64_t>(L"totalDownloadedSize");
            // Paused before its first block, the download has written nothing, so the count is
            // zero; throttled, it is above zero. In both cases it is below the full size.
            EXPECT_EQ(done > 0, where.throttled);
            EXPECT_LT(done, package.archive.size());
            // The bytes counted as done match the start of the archive.
            EXPECT_TRUE(ReadFile(file).substr(0, done) == package.archive.substr(0, done));
        }
        // The rest comes over the unthrottled path.
        std::wstring remote = saved.get<std::wstring>(L"remoteAddress");
        const auto slow = remote.find(L"/slow/");
        if (slow != std::wstring::npos) {
            // Erasing 5 characters at "/slow/" removes "/slow" and keeps one slash, so
            // ".../slow/<uid>/" becomes ".../<uid>/".
            remote.erase(slow, 5);
            saved.put(L"remoteAddress", remote);
        }
        CurlTestJob job(JobType::Download, package.uid, &executive);
        job.resumed = true;
        auto plugin = RestoreDownloadPlugin(&job, saved);
        ASSERT_NE(plugin, nullptr);
        RunTask(job, *plugin);
        ASSERT_EQ(plugin->GetState(), PluginState::Succeeded);
        EXPECT_TRUE(ReadFile(file) == package.archive);
        // Saved again, it still points into the same package folder.
        const auto again = plugin->SaveState().get<std::wstring>(L"remoteAddress");
        // The saved remote address still names archive.zip under the package's uid.
        EXPECT_NE(again.find(NarrowToWide(boost::uuids::to_string(package.uid)) + L"/archive.zip"),
                  std::wstring::npos);
        fs::remove(WideToNarrow(file));
    }
}

TEST_F(CurlTransfer, CancelEndsTheDownload)
{
    const ServedPackage package = WritePackage(Root(), 400000);
    for (const Interruption& where : kInterruptions) {
        SCOPED_TRACE(std::string(Name(where.server)) + (where.throttled ? " throttled" : ""));
        RecordingExecutive recorder;
        CurlTestJob job(JobType::Download, package.uid, &recorder);
        auto plugin = StartInterruptible(job, recorder, where);
        ASSERT_NE(plugin, nullptr);
        // Cancel, unlike stop, ends the plugin as a failure with the reason Cancelled.
        job.RequestCancel();
        job.WaitForPlugins();
        EXPECT_EQ(plugin->GetState(), PluginState::Failed);
        EXPECT_EQ(plugin->GetFailureReason(), PluginFailureReason::Cancelled);
        // The partial local file stays after a cancel, so the test removes it.
        fs::remove(WideToNarrow(job.GetLocalFile()));
    }
}

TEST_F(CurlTransfer, AddressWithSpacesIsRequestedEscaped)
{
    // The package sits in a folder whose name has a space, and Entry puts "/with space" into the
    // URL; the download succeeds only if the space reaches the server escaped.
    const ServedPackage package = WritePackage(Root() / "with space", 3000);
    auto job = Job(JobType::Download, package.uid);
    ScopedCapturingLog log;
    CHTTPNetworkPlugin plugin(job.get(), Entry(Server::Http, "/with space"));
    RunTask(*job, plugin);
    ASSERT_EQ(plugin.GetState(), PluginState::Succeeded);
    EXPECT_TRUE(ReadFile(job->GetLocalFile()) == package.archive);
}

TEST_F(CurlTransfer, ProbesGiveUpOnAServerThatNeverAnswers)
{
    // The stall timeout is static on the plugin base, so it is set to 1 second here and put back
    // to 60 seconds at the end for the tests that follow.
    CCURLPluginBase::SetStallTimeout(std::chrono::seconds(1));
    const StallingPeer silent;
    for (const std::string scheme : {"http", "ftp"}) {
        SCOPED_TRACE(scheme);
        const boost::uuids::uuid uid = boost::uuids::random_generator()();
        auto query = Job(JobType::Query, uid);
        // An entry holding only the silent peer's URL for the scheme, with no properties.
        auto plugin = CreateQueryPlugin(query.get(), ServerAddress{silent.Url(scheme), {}});
        const auto start = std::chrono::steady_clock::now();
        RunTask(*query, *plugin);
        // With the 1 second stall limit, the query must fail well within 10 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_EQ(plugin->GetState(), PluginState::Failed);
        EXPECT_EQ(plugin->GetFailureReason(), PluginFailureReason::TransferFailed);
    }
    CCURLPluginBase::SetStallTimeout(std::chrono::seconds(60));
}

TEST_F(CurlTransfer, AQueryAnswersWithAnAddressThatServesAsTheDownloadServer)
{
    const ServedPackage package = WritePackage(Root(), 4000);
    for (Server server : {Server::Http, Server::Ftp}) {
        SCOPED_TRACE(Name(server));
        auto query = Job(JobType::Query, package.uid);
        auto asked = CreateQueryPlugin(query.get(), Entry(server));
        ASSERT_NE(asked, nullptr);
        RunTask(*query, *asked);
        ASSERT_EQ(asked->GetState(), PluginState::Succeeded);
        const auto servers = asked->GetPackageInfo().baseServers;
        ASSERT_EQ(servers.size(), 1u);
        // The answered address ends with '/', the same form as the remote folder that MakePartial
        // builds.
        EXPECT_EQ(servers[0].back(), L'/');
        ServerAddress answered = Entry(server);
        // Only the address is replaced; credentials and the other properties of the original entry
        // stay.
        answered.m_Address = servers[0];
        auto download = Job(JobType::Download, package.uid);
        auto plugin = CreateDownloadPlugin(download.get(), answered);
        ASSERT_NE(plugin, nullptr);
        RunTask(*download, *plugin);
        ASSERT_EQ(plugin->GetState(), PluginState::Succeeded);
        EXPECT_TRUE(ReadFile(download->GetLocalFile()) == package.archive);
        fs::remove(WideToNarrow(download->GetLocalFile()));
    }
}
