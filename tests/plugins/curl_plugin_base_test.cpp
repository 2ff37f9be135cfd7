// The libcurl plug-ins' addresses, settings, saved states and libcurl's process-wide state.
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "common/system/systemutils.h"
#include "plugins/ftpnetworkplugin.h"
#include "plugins/httpnetworkplugin.h"
#include "plugins/httpsnetworkplugin.h"
#include "plugins/pluginfactory.h"
#include "tests/plugins/curl_test_support.h"
#include "tests/plugins/stalling_peer.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

using namespace DAZodOravazore;
namespace fs = boost::filesystem;

namespace {

// Each test gets a fresh random package id, that id as text, and one download job and one upload
// job that share one recording executive; the plug-ins under test are built against these jobs.
struct CurlPluginBase : ::testing::Test
{
    RecordingExecutive executive;
    boost::uuids::uuid uid = boost::uuids::random_generator()();
    std::wstring uidText = NarrowToWide(boost::uuids::to_string(uid));
    CurlTestJob download{JobType::Download, uid, &executive};
    CurlTestJob upload{JobType::Upload, uid, &executive};
};

} // namespace

TEST(CurlEscapeUrl, ReplacesBackslashesAndSpacesOnly)
{
    // Only backslashes become "/" and spaces become "%20"; an existing "%20" is left alone and not
    // escaped again, and an empty string stays empty.
    EXPECT_EQ(EscapeUrl("http://h/a b\\c d%20e"), "http://h/a%20b/c%20d%20e");
    EXPECT_EQ(EscapeUrl("ftp://h/plain"), "ftp://h/plain");
    EXPECT_EQ(EscapeUrl(""), "");
}

TEST_F(CurlPluginBase, PackageAddressFollowsTheServerAddress)
{
    // A valid id that differs from the job's and is written in upper case; an address ending in it
    // keeps that id and its case as the package folder instead of gaining the job's id.
    const std::wstring other = L"0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";
    const struct
    {
        std::wstring address;
        std::wstring package;
    } cases[] = {
        {L"http://h/maps", L"http://h/maps/" + uidText + L"/"},
        // One trailing "/" names the same folder.
        {L"http://h/maps/", L"http://h/maps/" + uidText + L"/"},
        {L"http://h/maps/" + other, L"http://h/maps/" + other + L"/"},
        // A package address as a query answers it.
        {L"http://h/maps/" + other + L"/", L"http://h/maps/" + other + L"/"},
        {L"ftp://h/maps/" + uidText + L"/", L"ftp://h/maps/" + uidText + L"/"},
        {L"ftp://h/" + NarrowToWide(boost::uuids::to_string(uid)), L"ftp://h/" + uidText + L"/"},
        // The variant digit must be 8, 9, A or B.
        {L"http://h/0a1b2c3d-4e5f-4a6b-7c7d-8e9fa0b1c2d3",
         L"http://h/0a1b2c3d-4e5f-4a6b-7c7d-8e9fa0b1c2d3/" + uidText + L"/"},
    };
    // For each case the package address is the folder that the metadata and archive URLs extend
    // with metadata.mrf and archive.zip.
    for (const auto& entry : cases) {
        auto plugin = CreateDownloadPlugin(&download, ServerAddress{entry.address, {}});
        ASSERT_NE(plugin, nullptr);
        // The factory returns the general plug-in interface; the reference cast reaches the
        // address getters and throws std::bad_cast if the factory made a non-libcurl plug-in.
        const auto& curl = dynamic_cast<CCURLPluginBase&>(*plugin);
        EXPECT_EQ(curl.GetPackageAddress(), entry.package);
        EXPECT_EQ(curl.GetMetadataUrl(), entry.package + L"metadata.mrf");
        EXPECT_EQ(curl.GetArchiveUrl(), entry.package + L"archive.zip");
    }
}

TEST_F(CurlPluginBase, ConstructionLogsAndAnEmptyAddressIsRefused)
{
    ScopedCapturingLog log;
    CFTPNetworkPlugin plugin(&download, ServerAddress{L"ftp://h", {}});
    EXPECT_FALSE(log->Matching("Created plugin for protocol FTP", "[PC]").empty());
    EXPECT_FALSE(
        log->Matching("Metadata 'ftp://h/" + WideToNarrow(uidText) + "/metadata.mrf'", "[PC]")
            .empty());
    // The factory reports an empty address as nullptr, while constructing a plug-in directly with
    // one throws.
    EXPECT_EQ(CreateQueryPlugin(&download, ServerAddress{L"", {}}), nullptr);
    EXPECT_THROW(CHTTPNetworkPlugin(&download, ServerAddress{L"", {}}), std::runtime_error);
}

TEST_F(CurlPluginBase, TlsSettingsComeFromExactPropertyValues)
{
    // Properties match only exact strings: SSL is on only for "true", and verification is off only
    // for "false", so "True", "1" and "FALSE" give the defaults of SSL off, and of verification on
    // whenever SSL is on.
    const struct
    {
        std::wstring ssl;
        std::wstring verify;
        bool usesSsl;
        bool verifies;
    } cases[] = {
        {L"true", L"", true, true},      {L"True", L"", false, false},
        {L"1", L"", false, false},       {L"true", L"false", true, false},
        {L"true", L"FALSE", true, true}, {L"", L"false", false, false},
    };
    for (const auto& entry : cases) {
        ServerAddress server{L"ftp://h", {}};
        if (!entry.ssl.empty()) {
            server.SetProperty(L"SSL", entry.ssl);
        }
        if (!entry.verify.empty()) {
            server.SetProperty(L"VerifyPeer", entry.verify);
        }
        CFTPNetworkPlugin plugin(&download, server);
        EXPECT_EQ(plugin.UsesSSL(), entry.usesSsl);
        EXPECT_EQ(plugin.VerifiesPeer(), entry.verifies);
    }
    // For HTTPS, "no" is not the exact "false", so verification stays on.
    CHTTPSNetworkPlugin https(&download, ServerAddress{L"https://h", {{L"VerifyPeer", L"no"}}});
    EXPECT_TRUE(https.VerifiesPeer());
    CHTTPNetworkPlugin http(&download, ServerAddress{L"http://h", {}});
    EXPECT_FALSE(http.UsesSSL());
    // A plain HTTP plug-in has no TLS settings to report, so both TLS getters throw.
    EXPECT_THROW(http.VerifiesPeer(), std::runtime_error);
    EXPECT_THROW(http.GetCertificatePath(), std::runtime_error);
}

TEST_F(CurlPluginBase, CertificatePathIsMadeAbsoluteOnlyWhenVerifying)
{
    ScopedCapturingLog log;
    CFTPNetworkPlugin byDefault(&download, ServerAddress{L"ftp://h", {{L"SSL", L"true"}}});
    // Without a CertificatePath property, the plug-in uses config/certificates.pem beside the
    // running module, normalised and logged.
    const fs::path expected = GetOwnModuleFolder() / "config" / "certificates.pem";
    EXPECT_EQ(byDefault.GetCertificatePath(), NarrowToWide(expected.lexically_normal().string()));
    EXPECT_FALSE(
        log->Matching("Certificate Path: '" + expected.lexically_normal().string() + "'", "[PC]")
            .empty());
    CHTTPSNetworkPlugin relative(
        &download, ServerAddress{L"https://h", {{L"CertificatePath", L"a/../b/c.pem"}}});
    // A relative path is resolved against the current working folder and normalised, so
    // "a/../b/c.pem" becomes <cwd>/b/c.pem.
    EXPECT_EQ(relative.GetCertificatePath(),
              NarrowToWide((fs::current_path() / "b" / "c.pem").string()));
    // The count of logged paths taken before the unverified plug-in shows that the unverified
    // plug-in logs none.
    const std::size_t lines = log->Matching("Certificate Path:", "[PC]").size();
    CFTPNetworkPlugin unverified(
        &download, ServerAddress{L"ftp://h", {{L"SSL", L"true"}, {L"VerifyPeer", L"false"}}});
    // With verification off, no certificate is resolved and the path is empty.
    EXPECT_EQ(unverified.GetCertificatePath(), L"");
    EXPECT_EQ(log->Matching("Certificate Path:", "[PC]").size(), lines);
}

TEST_F(CurlPluginBase, TheLastPluginShutsLibcurlDown)
{
    ScopedCapturingLog log;
    // libcurl's process-wide state is shared by all live plug-ins of any protocol and is shut down
    // once, when the last of the two is destroyed.
    auto first = std::make_unique<CHTTPNetworkPlugin>(&download, ServerAddress{L"http://h", {}});
    auto second = std::make_unique<CFTPNetworkPlugin>(&download, ServerAddress{L"ftp://h", {}});
    first.reset();
    EXPECT_TRUE(log->Matching("Shut down CURL", "[PC]").empty());
    second.reset();
    EXPECT_EQ(log->Matching("Shut down CURL", "[PC]").size(), 1u);
    // Started again by the next plug-in, with what the library supports.
    CHTTPNetworkPlugin again(&download, ServerAddress{L"http://h", {}});
    // A new plug-in created after the shutdown initialises libcurl again and logs the library's
    // SSL support.
    EXPECT_FALSE(log->Matching("SSL supported", "[PC]").empty());
}

TEST_F(CurlPluginBase, SavedStatesRestoreTheSamePlugin)
{
    ScratchFolder folder;
    const fs::path local = folder.path() / "a.zip";
    // Saving a download's state needs an existing local file, whose path comes from the job.
    WriteFile(local, "abc");
    download.SetLocalFile(NarrowToWide(local.string()));
    ServerAddress server{L"https://h/maps",
                         {{L"username", L"u"}, {L"password", L"p"}, {L"VerifyPeer", L"false"}}};
    CHTTPSNetworkPlugin original(&download, server);
    const auto state = original.SaveState();
    // The saved remote address is the package folder, not the address given; the user name and the
    // TLS flags are stored too, and SSL is set because of https.
    EXPECT_EQ(state.get<std::wstring>(L"remoteAddress"), L"https://h/maps/" + uidText + L"/");
    EXPECT_EQ(state.get<std::wstring>(L"localAddress"), NarrowToWide(local.string()));
    EXPECT_EQ(state.get<std::wstring>(L"username"), L"u");
    EXPECT_FALSE(state.get<bool>(L"VerifyPeer"));
    EXPECT_TRUE(state.get<bool>(L"SSL"));

    CurlTestJob resumed(JobType::Download, uid, &executive);
    // Restoring gives an HTTPS plug-in again and hands the new job the saved local file.
    auto restored = RestoreDownloadPlugin(&resumed, state);
    ASSERT_NE(dynamic_cast<CHTTPSNetworkPlugin*>(restored.get()), nullptr);
    const auto& curl = dynamic_cast<CCURLPluginBase&>(*restored);
    EXPECT_EQ(curl.GetArchiveUrl(), L"https://h/maps/" + uidText + L"/archive.zip");
    EXPECT_EQ(resumed.GetLocalFile(), NarrowToWide(local.string()));
    // Saving a restored plug-in and restoring that state once more yields the same archive
    // address, so the state survives a second round.
    auto again = RestoreDownloadPlugin(&resumed, restored->SaveState());
    EXPECT_EQ(dynamic_cast<CCURLPluginBase&>(*again).GetArchiveUrl(), curl.GetArchiveUrl());

    // An upload keeps its remote address; its local address is the deploy folder.
    upload.deployFolder = L"/deploy/here";
    // For an upload the job's id is still appended to the remote address, and localAddress holds
    // the job's deploy folder instead of a downloaded file.
    CFTPNetworkPlugin up(&upload, ServerAddress{L"ftp://h/up", {}});
    const auto upState = up.SaveState();
    EXPECT_EQ(upState.get<std::wstring>(L"localAddress"), L"/deploy/here");
    auto restoredUp = RestoreUploadPlugin(&upload, upState);
    ASSERT_NE(restoredUp, nullptr);
    EXPECT_EQ(restoredUp->SaveState().get<std::wstring>(L"remoteAddress"),
              L"ftp://h/up/" + uidText + L"/");
}

TEST_F(CurlPluginBase, RestoreNeedsTheLocalFileAndEveryKey)
{
    ScratchFolder folder;
    CFTPNetworkPlugin original(&download, ServerAddress{L"ftp://h", {}});
    // Neither a folder nor a missing file counts as a local file; in both cases restore logs the
    // exception under [PF] and returns nullptr.
    for (const fs::path& local : {folder.path(), folder.path() / "missing.zip"}) {
        download.SetLocalFile(NarrowToWide(local.string()));
        ScopedCapturingLog log;
        EXPECT_EQ(RestoreDownloadPlugin(&download, original.SaveState()), nullptr);
        EXPECT_FALSE(log->Matching("Exception creating download plugin! 'No locally downloaded "
                                   "file to resume from!'",
                                   "[PF]")
                         .empty());
    }
    WriteFile(folder.path() / "a.zip", "x");
    download.SetLocalFile(NarrowToWide((folder.path() / "a.zip").string()));
    auto state = original.SaveState();
    // Even with the file present, a state without the totalSize key is not restored.
    state.erase(L"totalSize");
    EXPECT_EQ(RestoreDownloadPlugin(&download, state), nullptr);
}

TEST_F(CurlPluginBase, UploadsGoOnlyToFtp)
{
    EXPECT_NE(dynamic_cast<CFTPNetworkPlugin*>(
                  CreateUploadPlugin(&upload, ServerAddress{L"FTP://h", {}}).get()),
              nullptr);
    ScopedCapturingLog log;
    EXPECT_EQ(CreateUploadPlugin(&upload, ServerAddress{L"http://h", {}}), nullptr);
    EXPECT_EQ(CreateUploadPlugin(&upload, ServerAddress{L"https://h", {}}), nullptr);
    // The HTTP and HTTPS uploads are each refused with one log line.
    EXPECT_EQ(log->Matching("Unknown network protocol!", "[PF]").size(), 2u);
}

TEST_F(CurlPluginBase, ARestoredDownloadWritesOnlyIntoARegularFileOfItsTemporaryFolder)
{
    // The layout holds a temporary folder with a real partial file and a link to that file, a file
    // outside the folder, and a link to the whole temporary folder.
    ScratchFolder root;
    const fs::path temporary = root.path() / "temp";
    fs::create_directories(temporary);
    WriteFile(temporary / "partial.zip", "part");
    WriteFile(root.path() / "outside.zip", "keep");
    fs::create_symlink(temporary / "partial.zip", temporary / "link.zip");
    fs::create_directory_symlink(temporary, root.path() / "linked");
    // This plug-in only supplies a saved state; the cases restore from it without transferring
    // anything.
    CHTTPNetworkPlugin original(&download, ServerAddress{L"http://127.0.0.1:9/maps", {}});
    struct Case
    {
        fs::path local;
        bool restored;
    };
    // A path is accepted only when it resolves inside the temporary folder and names a regular
    // file rather than a link to one; a ".." that leaves the folder is refused even though the
    // file exists.
    const Case cases[] = {
        {temporary / "partial.zip", true},
        // The temporary folder reached through a link is still that folder.
        {root.path() / "linked" / "partial.zip", true},
        {temporary / "link.zip", false},
        {root.path() / "outside.zip", false},
        {temporary / ".." / "outside.zip", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local.string());
        download.SetLocalFile(NarrowToWide(c.local.string()));
        CurlTestJob resumed(JobType::Download, uid, &executive);
        resumed.SetTemporaryFolder(NarrowToWide(temporary.string()));
        ScopedCapturingLog log;
        // Every refusal logs the same message as a missing file.
        EXPECT_EQ(RestoreDownloadPlugin(&resumed, original.SaveState()) != nullptr, c.restored);
        EXPECT_EQ(log->Contains("Exception creating download plugin! 'No locally downloaded file "
                                "to resume from!'",
                                "[PF]"),
                  !c.restored);
    }
}

TEST_F(CurlPluginBase, AResumedDownloadDoesNotWriteThroughALinkPutInPlaceOfItsFile)
{
    ScratchFolder root;
    const fs::path local = root.path() / "partial.zip";
    WriteFile(local, "part");
    WriteFile(root.path() / "victim", "keep");
    download.SetLocalFile(NarrowToWide(local.string()));
    // The peer sends at most 10 bytes, which is the whole of this archive.
    const StallingPeer peer({{"archive.zip", "0123456789"}}, 10);
    CHTTPNetworkPlugin original(&download, ServerAddress{peer.Url("http", "/maps"), {}});
    CurlTestJob resumed(JobType::Download, uid, &executive);
    // The job is flagged as resumed, as a job rebuilt from its saved entry would be.
    resumed.resumed = true;
    auto plugin = RestoreDownloadPlugin(&resumed, original.SaveState());
    ASSERT_NE(plugin, nullptr);
    // Swapped for a link after the restore, before the transfer opens it.
    fs::remove(local);
    fs::create_symlink(root.path() / "victim", local);
    // The transfer must not open the link: it fails as an unexpected error, and the file the link
    // points to keeps its content.
    RunTask(resumed, *plugin);
    EXPECT_EQ(plugin->GetState(), PluginState::Failed);
    EXPECT_EQ(plugin->GetFailureReason(), PluginFailureReason::UnexpectedError);
    EXPECT_EQ(ReadFile(NarrowToWide((root.path() / "victim").string())), "keep");
}
