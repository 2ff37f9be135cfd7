// FTP uploads through the libcurl plug-in against a real FTP server on 127.0.0.1.
#include <chrono>
#include <memory>
#include <thread>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "plugins/ftpnetworkplugin.h"
#include "plugins/pluginfactory.h"
#include "tests/plugins/curl_peers.h"
#include "tests/plugins/curl_test_support.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;

namespace {

// Members are built in declaration order, so the scratch root exists before the FTP peer starts
// serving it.
struct FtpServer
{
    ScratchFolder root;
    // The peer serves this folder; the tests check the server's side of an upload by reading it
    // directly.
    FtpPeer ftp{root.path()};
};

class CurlUpload : public PeerFixture<FtpServer>
{
protected:
    // The local folder the upload sends from; each test instance gets its own, filled by the
    // constructor.
    ScratchFolder deploy;
    // Job() reads uid, so a test that picks a new uid must also set uidText, which names the
    // server folders, before calling Job().
    boost::uuids::uuid uid = boost::uuids::random_generator()();
    std::string uidText = boost::uuids::to_string(uid);
    // 2000 bytes, positions 1000 to 2999 of the pattern; with the 200000-byte archive the package
    // totals 202000 bytes, the size the reports are checked against.
    std::string metadata = PatternBytes(3000).substr(1000);
    std::string archive = PatternBytes(200000);

    CurlUpload()
    {
        WriteFile(deploy.path() / "metadata.mrf", metadata);
        WriteFile(deploy.path() / "archive.zip", archive);
    }

    // Valid only while the suite's servers exist, between SetUpTestSuite and TearDownTestSuite.
    static const fs::path& Root() { return s_Servers->root.path(); }

    // The folder is handed to the peer's Url, so an empty folder targets the server root; tls adds
    // the SSL flag and the peer's certificate to the same credentials.
    static ServerAddress Entry(const std::string& folder = "", bool tls = false)
    {
        ServerAddress entry{s_Servers->ftp.Url(folder), {}};
        entry.SetProperty(L"username", L"tester");
        entry.SetProperty(L"password", L"secret");
        if (tls) {
            entry.SetProperty(L"SSL", L"true");
            entry.SetProperty(L"CertificatePath",
                              NarrowToWide(s_Servers->ftp.Certificate().string()));
        }
        return entry;
    }

    std::unique_ptr<CurlTestJob> Job(RecordingExecutive& recorder)
    {
        auto job = std::make_unique<CurlTestJob>(JobType::Upload, uid, &recorder);
        // The plug-in takes the files to send from this folder through
        // GetTemporaryPackageLocation.
        job->deployFolder = NarrowToWide(deploy.path().string());
        return job;
    }

    // A rebuilt job: its plug-in goes on with a saved transfer.
    std::unique_ptr<CurlTestJob> RebuiltJob(RecordingExecutive& recorder)
    {
        auto job = Job(recorder);
        // resumed also makes IsRebuilt answer true, since that method returns rebuilt or resumed.
        job->resumed = true;
        return job;
    }

    struct Restored
    {
        std::unique_ptr<CurlTestJob> job;
        std::unique_ptr<IPlugin> plugin;
    };

    // A rebuilt job with its plug-in restored from `saved`, as the service rebuilds an upload.
    Restored Restore(RecordingExecutive& recorder, const boost::property_tree::wptree& saved)
    {
        auto job = RebuiltJob(recorder);
        // The plug-in is built from the saved tree and the new job, and the pair is returned so
        // the job outlives the run.
        auto plugin = RestoreUploadPlugin(job.get(), saved);
        return {std::move(job), std::move(plugin)};
    }

    // The package as it stands in `folder` on the server.
    void ExpectPackageIn(const fs::path& folder) const
    {
        // Compared with == inside EXPECT_TRUE, so a mismatch reports the expression without
        // printing the byte strings.
        EXPECT_TRUE(ReadFile(NarrowToWide((folder / "metadata.mrf").string())) == metadata);
        EXPECT_TRUE(ReadFile(NarrowToWide((folder / "archive.zip").string())) == archive);
    }
};

} // namespace

TEST_F(CurlUpload, UploadPutsThePackageIntoItsFolderInOneStep)
{
    // The subfolder must already exist on the server for the second case.
    fs::create_directories(Root() / "uploads");
    const struct
    {
        std::string folder;
        bool tls;
    } cases[] = {{"", false}, {"/uploads", true}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.folder);
        // A fresh uid per case keeps the cases from meeting each other's folders on the shared
        // server.
        uid = boost::uuids::random_generator()();
        uidText = boost::uuids::to_string(uid);
        RecordingExecutive recorder;
        // A capturing log per case, so the count at the end covers this case only.
        ScopedCapturingLog log;
        auto job = Job(recorder);
        auto plugin = CreateUploadPlugin(job.get(), Entry(entry.folder, entry.tls));
        ASSERT_NE(plugin, nullptr);
        RunTask(*job, *plugin);
        ASSERT_EQ(plugin->GetState(), PluginState::Succeeded);
        const fs::path base = Root() / entry.folder;
        ExpectPackageIn(base / uidText);
        // The temporary upload_ folder is gone once the package is in place.
        EXPECT_FALSE(fs::exists(base / ("upload_" + uidText)));
        EXPECT_EQ(ReportedStates(recorder), (std::vector<std::int32_t>{2, 3, 6}));
        const auto notifications = recorder.Notifications();
        // The first report carries no size yet.
        EXPECT_EQ(notifications.front().m_Size, 0u);
        float last = 0;
        // Every progress report (state 3) carries the full 202000 bytes as its size and never
        // moves backwards.
        for (const auto& notification : notifications) {
            if (notification.m_State == 3) {
                EXPECT_EQ(notification.m_Size, metadata.size() + archive.size());
                EXPECT_GE(notification.m_Progress, last);
                last = notification.m_Progress;
            }
        }
        // The last progress report is exactly 100, not just close to it.
        EXPECT_EQ(last, 100.0f);
        // The message is logged exactly twice in each case.
        EXPECT_EQ(
            log->Matching("Remote package folder does not exist (as expected!)", "[PC]").size(),
            2u);
    }
}

TEST_F(CurlUpload, FoldersOnTheServerRefuseTheUpload)
{
    // Each case puts folders on the server before the run and names the failure and the log line
    // it must cause.
    const struct
    {
        std::string folder;
        bool resumed;
        PluginFailureReason reason;
        const char* message;
    } cases[] = {
        {"upload_", false, PluginFailureReason::TemporaryPackageOnServer,
         "(Temporary) remote package folder already exists! Cannot start a new upload!"},
        {"", false, PluginFailureReason::PackageAlreadyOnServer,
         "Remote package folder already exists!"},
        {"both", true, PluginFailureReason::PackageAlreadyOnServer,
         "Remote package folder already exists!"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.message);
        uid = boost::uuids::random_generator()();
        uidText = boost::uuids::to_string(uid);
        // "both" is a marker for making the temporary and the final folder together rather than a
        // folder prefix.
        if (entry.folder == "both") {
            fs::create_directories(Root() / ("upload_" + uidText));
            fs::create_directories(Root() / uidText);
        } else {
            // With "upload_" this makes the temporary folder; with "" it makes the final one.
            fs::create_directories(Root() / (entry.folder + uidText));
        }
        ScopedCapturingLog log;
        auto job = Job(executive);
        // Only the "both" case runs as a resumed job.
        job->resumed = entry.resumed;
        // The plug-in is built directly here instead of through CreateUploadPlugin.
        CFTPNetworkPlugin plugin(job.get(), Entry());
        RunTask(*job, plugin);
        EXPECT_EQ(plugin.GetState(), PluginState::Failed);
        EXPECT_EQ(plugin.GetFailureReason(), entry.reason);
        EXPECT_FALSE(log->Matching(entry.message, "[PC]").empty());
        // Nothing was sent.
        EXPECT_FALSE(fs::exists(Root() / ("upload_" + uidText) / "metadata.mrf"));
        EXPECT_FALSE(fs::exists(Root() / uidText / "metadata.mrf"));
    }
}

TEST_F(CurlUpload, ResumedUploadSendsOnlyWhatTheServerLacks)
{
    // The metadata file is complete on the server, the archive has its first part.
    const fs::path temporary = Root() / ("upload_" + uidText);
    // Made under the fixture's own uid, which the rebuilt job below uses.
    WriteFile(temporary / "metadata.mrf", metadata);
    WriteFile(temporary / "archive.zip", archive.substr(0, 50000));
    RecordingExecutive recorder;
    // The rebuilt job makes the plug-in take up the existing temporary folder instead of refusing
    // it.
    auto job = RebuiltJob(recorder);
    auto plugin = CreateUploadPlugin(job.get(), Entry());
    RunTask(*job, *plugin);
    ASSERT_EQ(plugin->GetState(), PluginState::Succeeded);
    ExpectPackageIn(Root() / uidText);
    EXPECT_FALSE(fs::exists(temporary));
    // No check of the server is reported on a resume; the end is counted whole.
    EXPECT_EQ(ReportedStates(recorder), (std::vector<std::int32_t>{3, 6}));
    // Only 150000 bytes are sent, yet the last progress report still reaches exactly 100.
    float last = 0;
    for (const auto& notification : recorder.Notifications()) {
        if (notification.m_State == 3) {
            last = notification.m_Progress;
        }
    }
    EXPECT_EQ(last, 100.0f);
}

// Stopped while probing the server, before its temporary folder was made there: the restored
// upload finds no temporary folder, makes it and sends the package from its first byte.
TEST_F(CurlUpload, RestoredUploadWithoutItsTemporaryFolderStartsAfresh)
{
    boost::property_tree::wptree saved;
    {
        auto job = Job(executive);
        // The stop is requested before the task starts, so the task stops at its first check.
        job->RequestStop();
        auto plugin = CreateUploadPlugin(job.get(), Entry());
        RunTask(*job, *plugin);
        ASSERT_EQ(plugin->GetState(), PluginState::Stopped);
        // Saved while the first job still exists, as the service saves an upload it stops.
        saved = plugin->SaveState();
    }
    // Confirms the stop came before the server was changed.
    ASSERT_FALSE(fs::exists(Root() / ("upload_" + uidText)));
    RecordingExecutive recorder;
    ScopedCapturingLog log;
    // The restored pair is built under the same uid, so it looks for the same temporary folder.
    auto [job, plugin] = Restore(recorder, saved);
    ASSERT_NE(plugin, nullptr);
    RunTask(*job, *plugin);
    ASSERT_EQ(plugin->GetState(), PluginState::Succeeded);
    EXPECT_FALSE(
        log->Matching("Temporary remote package folder does not exist: starting the upload afresh",
                      "[PC]")
            .empty());
    ExpectPackageIn(Root() / uidText);
    EXPECT_FALSE(fs::exists(Root() / ("upload_" + uidText)));
    // States 3 and 6 only, as in the resume test: no check of the server is reported.
    EXPECT_EQ(ReportedStates(recorder), (std::vector<std::int32_t>{3, 6}));
}

TEST_F(CurlUpload, PauseStopAndResumeAfterARestore)
{
    boost::property_tree::wptree saved;
    {
        RecordingExecutive recorder;
        ScopedCapturingLog log;
        auto job = Job(recorder);
        auto plugin = CreateUploadPlugin(job.get(), Entry());
        // The task is held in Paused before data flows; the last report then already carries the
        // full size.
        ASSERT_TRUE(StartPaused(*job, *plugin, recorder));
        EXPECT_FALSE(log->Matching("Pausing upload", "[PC]").empty());
        EXPECT_EQ(recorder.Notifications().back().m_Size, metadata.size() + archive.size());
        // Stopping while paused must end the task and keep what the server holds.
        job->RequestStop();
        // Returns once the task has ended, so its state can be read.
        job->WaitForPlugins();
        ASSERT_EQ(plugin->GetState(), PluginState::Stopped);
        EXPECT_FALSE(log->Matching("Data upload was stopped!", "[PC]").empty());
        saved = plugin->SaveState();
        // The saved state records the local deploy folder the upload sent from.
        EXPECT_EQ(saved.get<std::wstring>(L"localAddress"), NarrowToWide(deploy.path().string()));
        // The temporary folder stays for the resume.
        EXPECT_TRUE(fs::is_directory(Root() / ("upload_" + uidText)));
    }
    RecordingExecutive recorder;
    ScopedCapturingLog log;
    auto [job, plugin] = Restore(recorder, saved);
    ASSERT_NE(plugin, nullptr);
    // Paused once more, then let go.
    ASSERT_TRUE(StartPaused(*job, *plugin, recorder));
    // The pause is reported; it lasts a while so that the resume meets a transfer that sat
    // paused. Its length is what is exercised, nothing waits on it.
    std::this_thread::sleep_for(200ms);
    // Clearing the pause request lets the restored upload go on to the end.
    job->SetPauseRequest(false);
    job->WaitForPlugins();
    ASSERT_EQ(plugin->GetState(), PluginState::Succeeded);
    EXPECT_FALSE(log->Matching("Resuming upload", "[PC]").empty());
    ExpectPackageIn(Root() / uidText);
    // Progress, Paused, progress again, then the final state; the restored run reports no server
    // check.
    EXPECT_EQ(ReportedStates(recorder), (std::vector<std::int32_t>{3, 4, 3, 6}));
}

TEST_F(CurlUpload, CancelRemovesTheTemporaryFolder)
{
    RecordingExecutive recorder;
    ScopedCapturingLog log;
    auto job = Job(recorder);
    auto plugin = CreateUploadPlugin(job.get(), Entry());
    ASSERT_TRUE(StartPaused(*job, *plugin, recorder));
    // Cancelled while paused, before any data reached the server.
    job->RequestCancel();
    job->WaitForPlugins();
    EXPECT_EQ(plugin->GetState(), PluginState::Failed);
    EXPECT_EQ(plugin->GetFailureReason(), PluginFailureReason::Cancelled);
    EXPECT_FALSE(log->Matching("Deleting temporary files on the server!", "[PC]").empty());
    // The archive never reached the server: its DELE answer 550 passes silently.
    EXPECT_TRUE(log->Matching("Unexpected FTP response code", "[PC]").empty());
    EXPECT_TRUE(log->Matching("CURL QUOT operation failed", "[PC]").empty());
    // State 5 is the last one reported after the cancel.
    EXPECT_EQ(recorder.Notifications().back().m_State, 5);
    EXPECT_FALSE(fs::exists(Root() / ("upload_" + uidText)));
    // Neither the temporary nor the final folder is left behind.
    EXPECT_FALSE(fs::exists(Root() / uidText));
}

// Killed after its package was renamed into place but before its saved entry was dropped: the
// restored upload recognises its own package in the final folder and ends there. A different
// package in that folder, or a new upload of the same one, is still refused.
TEST_F(CurlUpload, RestoredUploadRecognisesItsOwnPackageInPlace)
{
    // What sits on the server when the restored upload starts, on top of the package the first run
    // put in place.
    enum class OnServer
    {
        Own,
        OwnAndLeftover,
        OtherMetadata,
        OtherArchiveSize
    };
    const struct
    {
        const char* name;
        OnServer onServer;
        bool restored;
        PluginState state;
    } cases[] = {
        {"own", OnServer::Own, true, PluginState::Succeeded},
        {"own with a leftover", OnServer::OwnAndLeftover, true, PluginState::Succeeded},
        {"other metadata", OnServer::OtherMetadata, true, PluginState::Failed},
        {"other archive size", OnServer::OtherArchiveSize, true, PluginState::Failed},
        {"new upload", OnServer::Own, false, PluginState::Failed},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        uid = boost::uuids::random_generator()();
        uidText = boost::uuids::to_string(uid);
        boost::property_tree::wptree saved;
        {
            auto job = Job(executive);
            auto plugin = CreateUploadPlugin(job.get(), Entry());
            // The first run completes, so the final folder holds this package; its saved state
            // stands for an entry that was never dropped.
            RunTask(*job, *plugin);
            ASSERT_EQ(plugin->GetState(), PluginState::Succeeded);
            saved = plugin->SaveState();
        }
        const fs::path final = Root() / uidText;
        const fs::path temporary = Root() / ("upload_" + uidText);
        // The server's expected contents, changed below in the cases that alter a file, for the
        // check at the end.
        std::string serverMetadata = metadata;
        std::string serverArchive = archive;
        if (entry.onServer == OnServer::OwnAndLeftover) {
            // A 100-byte leftover in the temporary folder next to the complete final package.
            WriteFile(temporary / "archive.zip", archive.substr(0, 100));
        } else if (entry.onServer == OnServer::OtherMetadata) {
            // Flips the lowest bit of byte 500: the metadata keeps its size but not its content.
            serverMetadata[500] ^= 1;
            WriteFile(final / "metadata.mrf", serverMetadata);
        } else if (entry.onServer == OnServer::OtherArchiveSize) {
            // One extra byte makes the archive differ in size.
            serverArchive += 'x';
            WriteFile(final / "archive.zip", serverArchive);
        }
        RecordingExecutive recorder;
        ScopedCapturingLog log;
        Restored restored;
        if (entry.restored) {
            // Only the restored cases go on with the saved transfer; "new upload" starts a fresh
            // job for the same uid.
            restored = Restore(recorder, saved);
        } else {
            restored.job = Job(recorder);
            restored.plugin = CreateUploadPlugin(restored.job.get(), Entry());
        }
        ASSERT_NE(restored.plugin, nullptr);
        RunTask(*restored.job, *restored.plugin);
        EXPECT_EQ(restored.plugin->GetState(), entry.state);
        if (entry.state == PluginState::Succeeded) {
            EXPECT_FALSE(log->Matching("The package was put in place before the service ended: "
                                       "upload complete",
                                       "[PC]")
                             .empty());
            // On success the temporary folder, leftover included, is removed.
            EXPECT_FALSE(fs::exists(temporary));
        } else {
            // Every failing case is refused as a package already on the server.
            EXPECT_EQ(restored.plugin->GetFailureReason(),
                      PluginFailureReason::PackageAlreadyOnServer);
            EXPECT_FALSE(log->Matching("Remote package folder already exists!", "[PC]").empty());
        }
        // The package in the final folder is left as it was.
        EXPECT_TRUE(ReadFile(NarrowToWide((final / "metadata.mrf").string())) == serverMetadata);
        EXPECT_TRUE(ReadFile(NarrowToWide((final / "archive.zip").string())) == serverArchive);
    }
}

// A rebuilt upload takes the temporary folder of its UUID as its own. It appends to what it
// holds when that is a beginning of the package; anything else there is removed and the
// package is sent afresh. Either way the package ends in place and no temporary folder is left.
TEST_F(CurlUpload, RebuiltUploadTakesItsTemporaryFolderAsItsOwn)
{
    const struct
    {
        const char* name;
        bool resumed;
        std::string metadata;
        std::string archive;
        bool appended;
    } cases[] = {
        {"empty folder", true, "", "", true},
        {"part of the metadata", true, metadata.substr(0, 700), "", true},
        {"part of the archive", true, metadata, archive.substr(0, 60000), true},
        {"other metadata", true, "other", "", false},
        {"archive without the whole metadata", true, metadata.substr(0, 10), "x", false},
        {"archive too long", true, metadata, archive + "x", false},
        {"no transfer state", false, metadata, archive.substr(0, 60000), false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        uid = boost::uuids::random_generator()();
        uidText = boost::uuids::to_string(uid);
        const fs::path temporary = Root() / ("upload_" + uidText);
        // The folder exists in every case, even when it stays empty.
        fs::create_directories(temporary);
        // An empty string means that file is not written at all.
        if (!entry.metadata.empty()) {
            WriteFile(temporary / "metadata.mrf", entry.metadata);
        }
        if (!entry.archive.empty()) {
            WriteFile(temporary / "archive.zip", entry.archive);
        }
        RecordingExecutive recorder;
        ScopedCapturingLog log;
        auto job = Job(recorder);
        job->resumed = entry.resumed;
        // rebuilt is set in every case; only resumed varies, and the case without it has no
        // transfer state to go on with.
        job->rebuilt = true;
        auto plugin = CreateUploadPlugin(job.get(), Entry());
        RunTask(*job, *plugin);
        ASSERT_EQ(plugin->GetState(), PluginState::Succeeded);
        ExpectPackageIn(Root() / uidText);
        EXPECT_FALSE(fs::exists(temporary));
        // The removal message appears exactly in the cases that do not append.
        EXPECT_EQ(log->Matching("not resumable: removing it and starting the upload afresh", "[PC]")
                      .empty(),
                  entry.appended);
    }
}

// The saved entry is written before the temporary folder is made on the server.
TEST_F(CurlUpload, UploadIsSavedBeforeItsTemporaryFolderIsMade)
{
    RecordingExecutive recorder;
    auto job = Job(recorder);
    int saves = 0;
    bool folderBeforeSave = false;
    // Counts the saves and notes whether the temporary folder already existed at the moment of the
    // save.
    job->onSaveBeforeServerChange = [&] {
        ++saves;
        folderBeforeSave = fs::exists(Root() / ("upload_" + uidText));
    };
    auto plugin = CreateUploadPlugin(job.get(), Entry());
    RunTask(*job, *plugin);
    ASSERT_EQ(plugin->GetState(), PluginState::Succeeded);
    // The entry is saved once per upload.
    EXPECT_EQ(saves, 1);
    EXPECT_FALSE(folderBeforeSave);
}

// An upload whose saved entry cannot be written makes nothing on the server and fails, saying
// why.
TEST_F(CurlUpload, FailedSaveFailsTheUploadBeforeTheServerChanges)
{
    RecordingExecutive recorder;
    ScopedCapturingLog log;
    auto job = Job(recorder);
    // The save answers false, which must stop the upload before the server is touched.
    job->saveSucceeds = false;
    auto plugin = CreateUploadPlugin(job.get(), Entry());
    RunTask(*job, *plugin);
    EXPECT_EQ(plugin->GetState(), PluginState::Failed);
    // A failed save is reported as UnexpectedError.
    EXPECT_EQ(plugin->GetFailureReason(), PluginFailureReason::UnexpectedError);
    EXPECT_FALSE(fs::exists(Root() / ("upload_" + uidText)));
    EXPECT_FALSE(fs::exists(Root() / uidText));
    // The reason is logged once.
    EXPECT_EQ(
        log->Matching("saved entry could not be written: the server is not changed", "[PC]").size(),
        1u);
}

// A server that cannot be reached ends the upload with RemoteServerNotFound, with and without
// TLS: a port nobody listens on, a name that does not resolve.
TEST_F(CurlUpload, UnreachableServerIsNotFound)
{
    const int closedPort = FreePort();
    // A local port given by FreePort and a name under .invalid, which never resolves.
    const std::string urls[] = {"ftp://127.0.0.1:" + std::to_string(closedPort),
                                "ftp://nonexistent.invalid"};
    for (const std::string& url : urls) {
        for (const bool tls : {false, true}) {
            SCOPED_TRACE(url + (tls ? " over TLS" : ""));
            ServerAddress server = Entry("", tls);
            // Only the address changes; the credentials and the TLS properties from Entry are
            // kept.
            server.m_Address = NarrowToWide(url);
            auto job = Job(executive);
            auto plugin = CreateUploadPlugin(job.get(), server);
            ASSERT_NE(plugin, nullptr);
            RunTask(*job, *plugin);
            EXPECT_EQ(plugin->GetState(), PluginState::Failed);
            // Both ways of not reaching the server, over plain FTP and TLS, fail with the same
            // reason.
            EXPECT_EQ(plugin->GetFailureReason(), PluginFailureReason::RemoteServerNotFound);
        }
    }
}
