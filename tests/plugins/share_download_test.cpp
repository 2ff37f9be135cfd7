// Share downloads: the archive copied into the job's temporary folder with progress, paused,
// cancelled, stopped and resumed into the same local file, and the refused restores.
#include <algorithm>
#include <atomic>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "platform/copy_with_progress.h"
#include "plugins/pluginfactory.h"
#include "plugins/windowsshareplugin.h"
#include "tests/plugins/share_test_support.h"
#include "tests/support/capturing_logger.h"

using namespace DAZodOravazore;
using namespace sharetest;
using namespace std::chrono_literals;

namespace {

// Four chunks and a bit.
const std::size_t kArchiveSize = hv::platform::kCopyChunkSize * 4 + 5000;

// Each test gets a published package whose archive is four full copy chunks plus 5000 bytes, so
// the copy reports five chunks.
struct ShareDownload : ShareFixture
{
    ShareDownload() { PublishPackage(kArchiveSize); }

    // The archive as published, the reference for every local copy.
    std::string Archive() const { return ReadFile(PackageFolder() / "archive.zip"); }

    // Uses the support header's wait, bounded at ten seconds.
    bool WaitForState(std::int32_t state) { return sharetest::WaitForState(executive, state); }

    // States in the order the executive recorded them.
    std::vector<std::int32_t> States() const
    {
        std::vector<std::int32_t> states;
        for (const TransferNotification& notification : executive.Notifications()) {
            states.push_back(notification.m_State);
        }
        return states;
    }

    // Asks for a pause once a quarter of the archive is copied.
    static void PauseAtAQuarter(ShareDownloadJob& job)
    {
        // Runs on the plug-in thread before each notification is recorded. It asks for a pause
        // again on every later downloading report at 25 % or more. It holds the job by reference,
        // so the job must outlive the task.
        job.onProgress = [&job](const TransferNotification& notification) {
            if (notification.m_State == kDownloading && notification.m_Progress >= 25.0f) {
                job.SetPauseRequest(true);
            }
        };
    }
};

} // namespace

TEST_F(ShareDownload, FreshDownloadCopiesTheArchiveWithProgress)
{
    ShareDownloadJob job(uid, &executive);
    Prepare(job);
    CWindowsSharePlugin plugin(&job, Server());
    Run(job, plugin);
    ASSERT_EQ(plugin.GetState(), PluginState::Succeeded);

    const fs::path local(job.GetLocalFile());
    EXPECT_EQ(local.parent_path(), TemporaryFolder());
    EXPECT_EQ(local.extension(), ".zip");
    EXPECT_EQ(ReadFile(local), Archive());
    // The remaining file is the downloaded archive itself.
    EXPECT_EQ(TemporaryFiles(), 1u); // the metadata copy is gone

    const auto notifications = executive.Notifications();
    ASSERT_GE(notifications.size(), 4u);
    EXPECT_EQ(notifications[0].m_State, kQuerying);
    EXPECT_EQ(notifications[1].m_State, kAllocating);
    float last = 0.0f;
    // After the querying and allocating reports, every report is a download report for this uid,
    // with progress that never falls.
    for (std::size_t index = 2; index < notifications.size(); ++index) {
        EXPECT_EQ(notifications[index].m_State, kDownloading);
        EXPECT_EQ(notifications[index].m_UID, uid);
        EXPECT_GE(notifications[index].m_Progress, last);
        last = notifications[index].m_Progress;
    }
    EXPECT_FLOAT_EQ(last, 100.0f);
    // One report per chunk, besides the state reports and the start of the copy.
    EXPECT_EQ(notifications.size(), 2u + 1u + 1u + 5u);
}

TEST_F(ShareDownload, PauseIsReportedAndTheCopyGoesOnWhenWithdrawn)
{
    ShareDownloadJob job(uid, &executive);
    Prepare(job);
    PauseAtAQuarter(job);
    CWindowsSharePlugin plugin(&job, Server());
    // Started by hand instead of with Run, because the test has to act while the task is running.
    job.ExpectPlugins(1);
    plugin.StartDownload();
    ASSERT_TRUE(WaitForState(kPaused));
    EXPECT_TRUE(job.IsPaused());
    // Clearing the hook first matters: otherwise the next downloading report at 25 % or more would
    // ask for the pause again.
    job.onProgress = nullptr; // the plug-in thread waits in the pause now
    job.SetPauseRequest(false);
    job.WaitForPlugins();
    EXPECT_EQ(plugin.GetState(), PluginState::Succeeded);
    EXPECT_FALSE(job.IsPaused());
    EXPECT_EQ(ReadFile(job.GetLocalFile()), Archive());
    const auto states = States();
    const auto paused = std::find(states.begin(), states.end(), kPaused);
    ASSERT_NE(paused, states.end());
    // A downloading report after the paused one shows the copy went on after the pause was
    // withdrawn.
    EXPECT_NE(std::find(paused, states.end(), kDownloading), states.end());
}

TEST_F(ShareDownload, CancelEndsAPausedDownload)
{
    ShareDownloadJob job(uid, &executive);
    Prepare(job);
    // Asked before the start; the test then waits only for the paused report, so the cancel
    // arrives while the task is paused.
    job.SetPauseRequest(true);
    ScopedCapturingLog log; // before the plug-in takes its logger
    CWindowsSharePlugin plugin(&job, Server());
    job.ExpectPlugins(1);
    plugin.StartDownload();
    ASSERT_TRUE(WaitForState(kPaused));
    job.RequestCancel();
    job.WaitForPlugins();
    // A cancel ends as Failed with reason Cancelled, while a save ends as Stopped.
    EXPECT_EQ(plugin.GetState(), PluginState::Failed);
    EXPECT_EQ(plugin.GetFailureReason(), PluginFailureReason::Cancelled);
    EXPECT_TRUE(log->Contains("Data download was cancelled by user!", "[PW]"));
}

TEST_F(ShareDownload, StoppedDownloadResumesIntoTheSameLocalFile)
{
    // Both are declared outside the block, so they outlive the first job and plug-in, which end
    // before the restore.
    boost::property_tree::wptree state;
    std::wstring localFile;
    {
        ShareDownloadJob job(uid, &executive);
        Prepare(job);
        PauseAtAQuarter(job);
        ScopedCapturingLog log;
        CWindowsSharePlugin plugin(&job, Server());
        job.ExpectPlugins(1);
        plugin.StartDownload();
        ASSERT_TRUE(WaitForState(kPaused));
        ASSERT_TRUE(job.RequestSave()); // stop and interrupt, as a service stop does
        job.WaitForPlugins();
        // A save ends in Stopped rather than Failed.
        ASSERT_EQ(plugin.GetState(), PluginState::Stopped);
        EXPECT_TRUE(log->Contains("Data download was stopped!", "[PW]"));
        state = plugin.SaveState();
        localFile = job.GetLocalFile();
    }
    // The saved remote address is the metadata file in the package folder, and the local address
    // is the partial archive.
    EXPECT_EQ(state.get<std::wstring>(L"remoteAddress"),
              share + NarrowToWide(UidText(uid)) + L"\\metadata.mrf");
    EXPECT_EQ(state.get<std::wstring>(L"localAddress"), localFile);
    const std::size_t kept = fs::file_size(localFile);
    // The partial file holds some of the archive but not all of it.
    ASSERT_GT(kept, 0u);
    ASSERT_LT(kept, kArchiveSize);
    // Mark the kept part: the resumed copy must continue after it.
    const std::string marker(kept, 'M');
    WriteFile(localFile, marker);

    // The third argument marks the job as resumed.
    ShareDownloadJob resumed(uid, &executive, true);
    Prepare(resumed);
    // The factory rebuilds the plug-in from the saved tree and must give back the share plug-in.
    const auto plugin = RestoreDownloadPlugin(&resumed, state);
    ASSERT_NE(dynamic_cast<CWindowsSharePlugin*>(plugin.get()), nullptr);
    // The restore sets the job's local file to the saved local address.
    EXPECT_EQ(resumed.GetLocalFile(), localFile);
    const std::size_t before = executive.NotificationCount();
    Run(resumed, *plugin);
    EXPECT_EQ(plugin->GetState(), PluginState::Succeeded);
    // With kept = N, the file must be N 'M' bytes followed by the archive from offset N to its
    // end.
    EXPECT_EQ(ReadFile(localFile), marker + Archive().substr(kept));
    // A resumed copy reports that it downloads, without percentages.
    const auto notifications = executive.Notifications();
    // Exactly one new notification.
    ASSERT_EQ(notifications.size(), before + 1);
    EXPECT_EQ(notifications.back().m_State, kDownloading);
}

TEST_F(ShareDownload, RestoreNeedsTheLocalFileAndAShareAddress)
{
    const fs::path partial = TemporaryFolder() / "partial.zip";
    WriteFile(partial, "part");
    // A link to a real partial file is still refused, like a missing file, a folder, or a file
    // outside the temporary folder.
    fs::create_symlink(partial, TemporaryFolder() / "link.zip");
    const fs::path outside = TemporaryFolder().parent_path() / "outside.zip";
    WriteFile(outside, "part");
    const std::wstring remote = share + NarrowToWide(UidText(uid)) + L"\\metadata.mrf";
    struct Case
    {
        std::wstring remote;
        fs::path local;
        const char* error;
    };
    const Case cases[] = {
        {remote, TemporaryFolder() / "deleted.zip", "No locally downloaded file to resume from!"},
        {remote, TemporaryFolder() / "link.zip", "No locally downloaded file to resume from!"},
        {remote, TemporaryFolder(), "No locally downloaded file to resume from!"},
        {remote, outside, "No locally downloaded file to resume from!"},
        {L"\\\\server\\maps\\..\\..\\x\\metadata.mrf", partial,
         "Invalid address for CWindowsSharePlugin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local.string());
        ShareDownloadJob job(uid, &executive, true);
        job.SetTemporaryFolder(TemporaryFolder().wstring());
        boost::property_tree::wptree state;
        // The server address goes under "serverAddress", beside the remote and local addresses.
        ServerAddress{share, {}}.Save(state.put_child(L"serverAddress", {}));
        state.put(L"remoteAddress", c.remote);
        state.put(L"localAddress", c.local.wstring());
        ScopedCapturingLog log;
        EXPECT_EQ(RestoreDownloadPlugin(&job, state), nullptr);
        EXPECT_TRUE(log->Contains(
            std::string("Exception creating download plugin! '") + c.error + "'", "[PF]"));
        // A failed restore leaves the job without a local file.
        EXPECT_TRUE(job.GetLocalFile().empty());
    }
}

TEST_F(ShareDownload, MissingFilesFailTheDownload)
{
    struct Case
    {
        const char* remove;
        const char* error;
    };
    const Case cases[] = {
        {"metadata.mrf",
         "Error copying the metadata file: The system cannot find the file specified."},
        {"archive.zip", "Exception trying to download a package: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remove);
        // Published again on each pass, because the previous case removed one of the files.
        PublishPackage(100);
        fs::remove(PackageFolder() / c.remove);
        ShareDownloadJob job(uid, &executive);
        Prepare(job);
        ScopedCapturingLog log;
        CWindowsSharePlugin plugin(&job, Server());
        Run(job, plugin);
        EXPECT_EQ(plugin.GetState(), PluginState::Failed);
        EXPECT_EQ(plugin.GetFailureReason(), PluginFailureReason::TransferFailed);
        EXPECT_TRUE(log->Contains(c.error, "[PW]"));
        // On either failure nothing is left in the temporary folder.
        EXPECT_EQ(TemporaryFiles(), 0u);
    }
}
