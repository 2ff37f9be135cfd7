// The share plug-in's addresses and its query: both files present, the metadata read into
// the package information, a missing file told apart from a missing folder.
#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "plugins/pluginfactory.h"
#include "plugins/windowsshareplugin.h"
#include "tests/plugins/share_test_support.h"
#include "tests/support/capturing_logger.h"

using namespace DAZodOravazore;
using namespace sharetest;

namespace {

// Its fourth group starts with 9, one of the variant digits the factory accepts.
const wchar_t* const kUid = L"3f2a1c9e-5b7d-4e21-9a0f-6c8d2e4b1a73";

struct ShareQuery : ShareFixture
{
    // Runs one query job to its end against the share plug-in, checks the resulting state and
    // reason, and returns the package information for further checks.
    PackageInfo Query(PluginState expectedState, PluginFailureReason expectedReason)
    {
        TestTransferJob job(JobType::Query, uid, &executive);
        Prepare(job);
        CWindowsSharePlugin plugin(&job, Server());
        Run(job, plugin);
        EXPECT_EQ(plugin.GetState(), expectedState);
        EXPECT_EQ(plugin.GetFailureReason(), expectedReason);
        // The metadata copy never stays behind.
        EXPECT_EQ(TemporaryFiles(), 0u);
        return plugin.GetPackageInfo();
    }
};

} // namespace

TEST(ShareAddress, PackageFolderIsTheAddressWithTheUid)
{
    RecordingExecutive executive;
    const auto uid = boost::uuids::string_generator()(std::wstring(kUid));
    struct Case
    {
        std::wstring address;
        std::wstring folder; // empty: the constructor refuses the address
    };
    const std::wstring uidText = kUid;
    // A trailing backslash gets the uid appended, an address that already ends in the uid is kept
    // whatever its case, and any ".." segment is refused with either separator.
    const Case cases[] = {
        {L"\\\\server\\maps\\", L"\\\\server\\maps\\" + uidText},
        {L"\\\\server\\maps\\" + uidText, L"\\\\server\\maps\\" + uidText},
        {L"\\\\server\\maps\\3F2A1C9E-5B7D-4E21-9A0F-6C8D2E4B1A73",
         L"\\\\server\\maps\\3F2A1C9E-5B7D-4E21-9A0F-6C8D2E4B1A73"},
        // Without a trailing backslash the UUID is appended all the same, with no separator.
        {L"\\\\server\\maps", L"\\\\server\\maps" + uidText},
        {L"\\\\server\\..\\maps\\", L""},
        {L"\\\\server\\maps\\..\\", L""},
        {L"\\\\server\\maps/../", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address.begin(), c.address.end()));
        TestTransferJob job(JobType::Query, uid, &executive);
        // An empty expected folder means the constructor must throw.
        if (c.folder.empty()) {
            try {
                CWindowsSharePlugin plugin(&job, ServerAddress{c.address, {}});
                // Reached only if the constructor did not throw.
                ADD_FAILURE() << "accepted";
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), "Invalid address for CWindowsSharePlugin");
            }
            continue;
        }
        CWindowsSharePlugin plugin(&job, ServerAddress{c.address, {}});
        EXPECT_EQ(plugin.GetAddress(), c.folder);
        // Both file paths are the folder plus a backslash and a fixed file name.
        EXPECT_EQ(plugin.GetMetadataPath(), c.folder + L"\\metadata.mrf");
        EXPECT_EQ(plugin.GetArchivePath(), c.folder + L"\\archive.zip");
    }
}

TEST(ShareAddress, FactoryRefusesEmptyEscapingAndNonVersionAddresses)
{
    RecordingExecutive executive;
    struct Case
    {
        std::wstring address;
        const wchar_t* uid;
        const char* message;
    };
    const Case cases[] = {
        // The variant digit (first of the fourth group) must be 8, 9, A or B.
        {L"\\\\server\\maps\\", L"3f2a1c9e-5b7d-4e21-7a0f-6c8d2e4b1a73",
         "Exception creating query plugin! 'Invalid address for CWindowsSharePlugin'"},
        {L"\\\\server\\maps\\..\\..\\", kUid,
         "Exception creating query plugin! 'Invalid address for CWindowsSharePlugin'"},
    };
    for (const Case& c : cases) {
        ScopedCapturingLog log;
        TestTransferJob job(JobType::Query, boost::uuids::string_generator()(std::wstring(c.uid)),
                            &executive);
        // The factory catches the constructor's exception, logs it under "[PF]" and returns null.
        EXPECT_EQ(CreateQueryPlugin(&job, ServerAddress{c.address, {}}), nullptr);
        EXPECT_TRUE(log->Contains(c.message, "[PF]"));
    }
    TestTransferJob job(JobType::Query, boost::uuids::string_generator()(std::wstring(kUid)),
                        &executive);
    // An upper-case server name is accepted.
    const auto plugin = CreateQueryPlugin(&job, ServerAddress{L"\\\\SERVER\\maps\\", {}});
    EXPECT_NE(dynamic_cast<CWindowsSharePlugin*>(plugin.get()), nullptr);
    try {
        // An empty address fails with a different message from an invalid one.
        CWindowsSharePlugin empty(&job, ServerAddress{});
        ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "No address set for CWindowsSharePlugin");
    }
}

TEST_F(ShareQuery, PresentPackageFillsThePackageInformation)
{
    PublishPackage(12345);
    const PackageInfo info = Query(PluginState::Succeeded, PluginFailureReason::None);
    EXPECT_FALSE(info.isDelta);
    EXPECT_TRUE(info.basePackageFound);
    EXPECT_EQ(info.uidBase, uid);
    EXPECT_TRUE(info.uidDelta.is_nil());
    EXPECT_EQ(info.baseName, L"My.Map");
    EXPECT_EQ(info.baseAuthor, L"Ann Author");
    EXPECT_EQ(info.baseDescription, L"Hills & lakes");
    EXPECT_EQ(info.baseSize, 7u); // the listed files: 3 + 4 bytes
    EXPECT_EQ(info.baseDownloadSize, 12345u);
    ASSERT_EQ(info.baseServers.size(), 1u);
    // The single server is the share with the uid appended.
    EXPECT_EQ(info.baseServers[0], share + NarrowToWide(UidText(uid)));
}

TEST_F(ShareQuery, DeltaPackageNamesItsBase)
{
    const std::string base = "a1b2c3d4-e5f6-4789-8abc-def012345678";
    // Giving a base uid makes the published package a delta.
    PublishPackage(100, base);
    const PackageInfo info = Query(PluginState::Succeeded, PluginFailureReason::None);
    EXPECT_TRUE(info.isDelta);
    EXPECT_TRUE(info.deltaPackageFound);
    // Only the delta is published, so its base is not found.
    EXPECT_FALSE(info.basePackageFound);
    EXPECT_EQ(UidText(info.uidBase), base);
    EXPECT_EQ(info.uidDelta, uid);
    EXPECT_EQ(info.deltaName, L"My.Map");
    EXPECT_EQ(info.deltaDownloadSize, 100u);
    EXPECT_EQ(info.deltaServers.size(), 1u);
}

TEST_F(ShareQuery, MissingFileFailsButMissingFolderOnlyLogs)
{
    struct Case
    {
        const char* remove; // below the package folder; empty: the folder itself
        PluginState state;
        PluginFailureReason reason;
        const char* error; // logged error, or null
    };
    // A missing file fails as PackageNotFound and logs nothing under "[PW]". A missing folder
    // leaves the plug-in Idle with no failure and logs one line.
    const Case cases[] = {
        {"metadata.mrf", PluginState::Failed, PluginFailureReason::PackageNotFound, nullptr},
        {"archive.zip", PluginState::Failed, PluginFailureReason::PackageNotFound, nullptr},
        {"", PluginState::Idle, PluginFailureReason::None,
         "Error checking for the package metadata file: The system cannot find the path "
         "specified."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remove);
        PublishPackage(10);
        // An empty name removes the whole package folder.
        fs::remove_all(*c.remove ? PackageFolder() / c.remove : PackageFolder());
        ScopedCapturingLog log;
        const PackageInfo info = Query(c.state, c.reason);
        EXPECT_FALSE(info.basePackageFound);
        if (c.error) {
            const std::vector<CapturedLine> lines = log->Matching(c.error, "[PW]");
            ASSERT_EQ(lines.size(), 1u);
            // The server does not have the package: no error of the service.
            EXPECT_EQ(lines[0].level, LogLevel::Info);
        } else {
            EXPECT_TRUE(log->Matching("", "[PW]").empty());
        }
    }
}

TEST_F(ShareQuery, UnreadableMetadataIsAMetadataError)
{
    // Metadata text that is not a resource file, beside an archive that is present.
    WriteFile(PackageFolder() / "metadata.mrf", "not a resource file");
    WriteFile(PackageFolder() / "archive.zip", "zip");
    ScopedCapturingLog log;
    Query(PluginState::Failed, PluginFailureReason::MetadataError);
    EXPECT_TRUE(log->Contains("Error retrieving metadata from file!", "[PW]"));
}
