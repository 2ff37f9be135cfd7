// Share uploads fill a staging folder and rename it into place: an upload that ends early
// leaves no half package under the package's name, and what a crashed upload left is removed
// by the next upload to the folder while a running upload's folder is left alone.
#include <functional>
#include <memory>
#include <thread>

#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "plugins/pluginfactory.h"
#include "plugins/sharestagingfolder.h"
#include "plugins/windowsshareplugin.h"
#include "tests/plugins/share_test_support.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/tmpfs_mount.h"

using namespace DAZodOravazore;
using namespace sharetest;

namespace {

constexpr std::int32_t kUploadPaused = 4;

struct ShareUploadStaging : ShareFixture
{
    ShareUploadStaging()
    {
        fs::create_directories(ShareFolder());
        // Several copy chunks, so that a pause holds the copy half done.
        WriteFile(Deployed() / "archive.zip", Pattern(3 * 1024 * 1024 + 17, 'a'));
        WriteFile(Deployed() / "metadata.mrf", "metadata");
    }

    fs::path Deployed() const { return TemporaryFolder() / "deploy" / UidText(uid); }
    fs::path Staging(const boost::uuids::uuid& package) const
    {
        return ShareFolder() / ("upload_" + UidText(package));
    }
    std::size_t ShareEntries() const
    {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(ShareFolder()), fs::directory_iterator()));
    }
    // Starts the upload held by a pause after its first copy step; returns once the pause was
    // reported.
    static void StartPausedUpload(ShareUploadJob& job, CWindowsSharePlugin& plugin,
                                  const RecordingExecutive& recorder)
    {
        job.MarkRunning();
        job.SetPauseRequest(true);
        StartPluginTask(job, plugin);
        ASSERT_TRUE(WaitForState(recorder, kUploadPaused));
    }
};

} // namespace

// Held in a pause after its first step (halfway through the archive's copy on a share on
// another file system, right after the archive's link on the deploy folder's), then saved,
// cancelled, or resumed after another upload put the package in place: the share never shows a
// half package under its name.
TEST_F(ShareUploadStaging, UploadEndedHalfwayLeavesNoHalfPackage)
{
    const struct
    {
        const char* label;
        std::function<void(ShareUploadJob&)> end;
        PluginState state;
        PluginFailureReason reason;
        bool packagePresent;
    } cases[] = {
        {"saved", [](ShareUploadJob& job) { job.RequestSave(); }, PluginState::Stopped,
         PluginFailureReason::None, false},
        {"cancelled", [](ShareUploadJob& job) { job.RequestCancel(); }, PluginState::Failed,
         PluginFailureReason::Cancelled, false},
        {"placed meanwhile",
         [this](ShareUploadJob& job) {
             fs::create_directory(PackageFolder());
             job.SetPauseRequest(false);
         },
         PluginState::Failed, PluginFailureReason::PackageAlreadyOnServer, true},
    };
    for (const bool copied : {false, true}) {
        SCOPED_TRACE(copied ? "copied" : "linked");
        std::unique_ptr<TmpfsMount> otherFileSystem;
        if (copied) {
            otherFileSystem =
                std::make_unique<TmpfsMount>(ShareFolder().parent_path().parent_path(), "size=64m");
            if (!otherFileSystem->Mounted()) {
                continue; // mounting needs root
            }
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            fs::remove_all(ShareFolder());
            fs::create_directories(ShareFolder());
            RecordingExecutive recorder;
            ShareUploadJob job(uid, &recorder, Deployed().wstring());
            CWindowsSharePlugin plugin(&job, Server());
            ASSERT_NO_FATAL_FAILURE(StartPausedUpload(job, plugin, recorder));
            const fs::path half = Staging(uid) / "archive.zip";
            ASSERT_TRUE(fs::exists(half));
            if (copied) {
                EXPECT_LT(fs::file_size(half), fs::file_size(Deployed() / "archive.zip"));
            } else {
                EXPECT_EQ(fs::hard_link_count(half), 2u);
                EXPECT_FALSE(fs::exists(Staging(uid) / "metadata.mrf"));
            }
            EXPECT_FALSE(fs::exists(PackageFolder()));
            c.end(job);
            job.WaitForPlugins();
            EXPECT_EQ(plugin.GetState(), c.state);
            EXPECT_EQ(plugin.GetFailureReason(), c.reason);
            EXPECT_FALSE(fs::exists(Staging(uid)));
            EXPECT_EQ(fs::exists(PackageFolder()), c.packagePresent);
            if (c.packagePresent) {
                EXPECT_TRUE(fs::is_empty(PackageFolder()));
            }
            EXPECT_EQ(fs::hard_link_count(Deployed() / "archive.zip"), 1u);
        }
    }
}

// Staging folders that nobody holds are leftovers of crashed uploads, of this package or of
// another; a held one belongs to a running upload; other names are not the service's.
TEST_F(ShareUploadStaging, NextUploadRemovesLeftoversAndLeavesRunningUploadsAlone)
{
    const boost::uuids::uuid other = boost::uuids::random_generator()();
    const boost::uuids::uuid running = boost::uuids::random_generator()();
    WriteFile(Staging(uid) / "archive.zip", "half of this package");
    WriteFile(Staging(other) / "archive.zip", "half of another package");
    WriteFile(ShareFolder() / "upload_notes" / "file", "not an upload");
    CShareStagingFolder held;
    ASSERT_FALSE(held.Create(Staging(running)));

    ScopedCapturingLog log;
    ShareUploadJob job(uid, &executive, Deployed().wstring());
    CWindowsSharePlugin plugin(&job, Server());
    Run(job, plugin);
    EXPECT_EQ(plugin.GetState(), PluginState::Succeeded);
    EXPECT_EQ(ReadFile(PackageFolder() / "archive.zip"), ReadFile(Deployed() / "archive.zip"));
    EXPECT_FALSE(fs::exists(Staging(uid)));
    EXPECT_FALSE(fs::exists(Staging(other)));
    EXPECT_TRUE(fs::exists(Staging(running)));
    EXPECT_TRUE(fs::exists(ShareFolder() / "upload_notes" / "file"));
    EXPECT_TRUE(log->Contains(
        "Removed the leftover of an interrupted upload 'upload_" + UidText(other) + "'", "[PW]"));
}

// Two uploads of one package at once: the second is refused without touching the first.
TEST_F(ShareUploadStaging, UploadOfAPackageThatIsBeingUploadedIsRefused)
{
    CShareStagingFolder held;
    ASSERT_FALSE(held.Create(Staging(uid)));
    WriteFile(Staging(uid) / "archive.zip", "being written");
    ShareUploadJob job(uid, &executive, Deployed().wstring());
    CWindowsSharePlugin plugin(&job, Server());
    Run(job, plugin);
    EXPECT_EQ(plugin.GetState(), PluginState::Failed);
    EXPECT_EQ(plugin.GetFailureReason(), PluginFailureReason::TemporaryPackageOnServer);
    EXPECT_EQ(ReadFile(Staging(uid) / "archive.zip"), "being written");
    EXPECT_FALSE(fs::exists(PackageFolder()));
}

// An upload saved with the service is rebuilt from its saved state and copies the package
// again.
TEST_F(ShareUploadStaging, SavedUploadIsRebuiltFromItsStateAndCompletes)
{
    boost::property_tree::wptree state;
    {
        ShareUploadJob job(uid, &executive, Deployed().wstring());
        CWindowsSharePlugin plugin(&job, Server());
        ASSERT_NO_FATAL_FAILURE(StartPausedUpload(job, plugin, executive));
        job.RequestSave();
        job.WaitForPlugins();
        ASSERT_EQ(plugin.GetState(), PluginState::Stopped);
        state = plugin.SaveState();
    }
    ShareUploadJob resumed(uid, &executive, Deployed().wstring(), true);
    const std::unique_ptr<IPlugin> plugin = RestoreUploadPlugin(&resumed, state);
    ASSERT_NE(plugin, nullptr);
    Run(resumed, *plugin);
    EXPECT_EQ(plugin->GetState(), PluginState::Succeeded);
    EXPECT_EQ(ReadFile(PackageFolder() / "archive.zip"), ReadFile(Deployed() / "archive.zip"));
    EXPECT_EQ(ShareEntries(), 1u);
}
