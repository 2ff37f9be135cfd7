// Share uploads: a deployed package copied into a staging folder on the share and renamed to
// its own folder, and the checks that refuse an upload without touching what the share holds.
#include <functional>

#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "plugins/pluginfactory.h"
#include "plugins/windowsshareplugin.h"
#include "tests/plugins/share_test_support.h"
#include "tests/support/capturing_logger.h"

using namespace DAZodOravazore;
using namespace sharetest;

namespace {

struct ShareUpload : ShareFixture
{
    ShareUpload()
    {
        fs::create_directories(ShareFolder());
        WriteFile(Deployed() / "archive.zip", Pattern(70000, 'a'));
        WriteFile(Deployed() / "metadata.mrf", "metadata");
    }

    // The deploy folder, named by the package's UUID as the deployment names it.
    fs::path Deployed() const { return TemporaryFolder() / "deploy" / UidText(uid); }

    PluginState Upload(const fs::path& deployed, PluginFailureReason expectedReason,
                       bool resumed = false)
    {
        ShareUploadJob job(uid, &executive, deployed.wstring(), resumed);
        CWindowsSharePlugin plugin(&job, Server());
        Run(job, plugin);
        EXPECT_EQ(plugin.GetFailureReason(), expectedReason);
        return plugin.GetState();
    }
};

} // namespace

TEST_F(ShareUpload, DeployedPackageLandsInItsFolderOnTheShare)
{
    ScopedCapturingLog log;
    EXPECT_EQ(Upload(Deployed(), PluginFailureReason::None), PluginState::Succeeded);
    EXPECT_EQ(ReadFile(PackageFolder() / "archive.zip"), ReadFile(Deployed() / "archive.zip"));
    EXPECT_EQ(ReadFile(PackageFolder() / "metadata.mrf"), "metadata");
    const std::string target = "\\\\server\\maps\\" + UidText(uid);
    for (const std::string& line :
         {std::string("Checking for server '\\\\server\\maps\\'"),
          "Checking for existence of remote package '" + target + "'",
          "Creating remote folder '\\\\server\\maps\\upload_" + UidText(uid) + "'",
          "Renaming remote folder to '" + target + "'",
          std::string("Successfully copied package to remote server!")}) {
        EXPECT_TRUE(log->Contains(line, "[PW]")) << line;
    }
    // The package's folder is all the upload left.
    EXPECT_EQ(std::distance(fs::directory_iterator(ShareFolder()), fs::directory_iterator()), 1);
}

TEST_F(ShareUpload, RefusedUploadsLeaveTheShareAsItWas)
{
    const fs::path other =
        TemporaryFolder() / "other" / UidText(boost::uuids::random_generator()());
    WriteFile(other / "archive.zip", "a");
    WriteFile(other / "metadata.mrf", "m");
    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        fs::path deployed;
        PluginFailureReason reason;
        const char* error;
    };
    const Case cases[] = {
        {"no share", [&] { fs::remove_all(ShareFolder()); }, Deployed(),
         PluginFailureReason::RemoteServerNotFound, "Could not find remote location!"},
        {"package present", [&] { WriteFile(PackageFolder() / "archive.zip", "kept"); }, Deployed(),
         PluginFailureReason::PackageAlreadyOnServer,
         "Package already present on the remote server!"},
        {"another package", [] {}, other, PluginFailureReason::UnexpectedError,
         "Mismatching package UIDs!"},
        {"not a uuid", [] {}, TemporaryFolder(), PluginFailureReason::TransferFailed,
         "Exception trying to upload a package: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(ShareFolder());
        fs::create_directories(ShareFolder());
        c.prepare();
        const bool hadPackage = fs::exists(PackageFolder());
        ScopedCapturingLog log;
        EXPECT_EQ(Upload(c.deployed, c.reason), PluginState::Failed);
        EXPECT_TRUE(log->Contains(c.error, "[PW]"));
        EXPECT_EQ(fs::exists(PackageFolder()), hadPackage);
        if (hadPackage) {
            EXPECT_EQ(ReadFile(PackageFolder() / "archive.zip"), "kept");
            EXPECT_FALSE(fs::exists(PackageFolder() / "metadata.mrf"));
        }
    }
}

TEST_F(ShareUpload, FailedCopyRemovesTheHalfPackage)
{
    fs::remove(Deployed() / "metadata.mrf"); // the archive copies, the metadata cannot
    ScopedCapturingLog log;
    EXPECT_EQ(Upload(Deployed(), PluginFailureReason::TransferFailed), PluginState::Failed);
    EXPECT_TRUE(log->Contains("Exception trying to upload a package (while copying files): "
                              "CopyFileEx failed with error 2",
                              "[PW]"));
    EXPECT_FALSE(fs::exists(PackageFolder()));
    // Nothing is in the way of the next attempt.
    WriteFile(Deployed() / "metadata.mrf", "metadata");
    EXPECT_EQ(Upload(Deployed(), PluginFailureReason::None), PluginState::Succeeded);
}

// A resumed upload starts again, in place of what the interrupted one left.
TEST_F(ShareUpload, ResumedUploadCopiesThePackageAgain)
{
    const fs::path leftover = ShareFolder() / ("upload_" + UidText(uid));
    WriteFile(leftover / "archive.zip", "half");
    EXPECT_EQ(Upload(Deployed(), PluginFailureReason::None, true), PluginState::Succeeded);
    EXPECT_EQ(ReadFile(PackageFolder() / "archive.zip"), ReadFile(Deployed() / "archive.zip"));
    EXPECT_FALSE(fs::exists(leftover));
}

TEST_F(ShareUpload, FactoryRefusesAServerThatLeavesItsShare)
{
    ShareUploadJob job(uid, &executive, Deployed().wstring());
    ScopedCapturingLog log;
    EXPECT_EQ(CreateUploadPlugin(&job, ServerAddress{L"\\\\server\\maps\\..\\..\\", {}}), nullptr);
    EXPECT_TRUE(log->Contains(
        "Exception creating upload plugin! 'Invalid address for CWindowsSharePlugin'", "[PF]"));
    EXPECT_NE(CreateUploadPlugin(&job, Server()), nullptr);
}

// The package found in place ends a rebuilt upload as complete when it is the deployed package
// (its earlier run renamed it into place just before the service ended); otherwise, and for a
// new upload, it is a package already on the server.
TEST_F(ShareUpload, PackageInPlaceCompletesOnlyARebuiltUploadOfTheSamePackage)
{
    const struct
    {
        const char* label;
        bool rebuilt;
        std::string metadata;
        PluginState state;
        PluginFailureReason reason;
    } cases[] = {
        {"rebuilt, same package", true, "metadata", PluginState::Succeeded,
         PluginFailureReason::None},
        {"rebuilt, other package", true, "other metadata", PluginState::Failed,
         PluginFailureReason::PackageAlreadyOnServer},
        {"new upload", false, "metadata", PluginState::Failed,
         PluginFailureReason::PackageAlreadyOnServer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(PackageFolder());
        WriteFile(PackageFolder() / "archive.zip", ReadFile(Deployed() / "archive.zip"));
        WriteFile(PackageFolder() / "metadata.mrf", c.metadata);
        EXPECT_EQ(Upload(Deployed(), c.reason, c.rebuilt), c.state);
        EXPECT_EQ(ReadFile(PackageFolder() / "metadata.mrf"), c.metadata);
    }
}
