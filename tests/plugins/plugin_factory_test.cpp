// Choosing plug-in classes by address, the address-kind comparison and the shared plug-in
// services.
#include <regex>

#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "plugins/iplugin.h"
#include "plugins/pluginfactory.h"
#include "plugins/pluginservices.h"
#include "tests/plugins/plugin_test_jobs.h"
#include "tests/support/capturing_logger.h"

using namespace DAZodOravazore;
using boost::property_tree::wptree;

namespace {

// Only the address is set. No properties are added, so the factory decides by the address text
// alone.
ServerAddress Server(const std::wstring& address)
{
    ServerAddress server;
    server.m_Address = address;
    return server;
}

// This is the minimal tree the restore functions read: a serverAddress child plus a remoteAddress
// string.
wptree SavedState(const std::wstring& remoteAddress)
{
    wptree state;
    Server(remoteAddress).Save(state.put_child(L"serverAddress", {}));
    state.put(L"remoteAddress", remoteAddress);
    return state;
}

} // namespace

TEST(PluginFactory, AddressesWithoutAKnownSchemeAreRefused)
{
    RecordingExecutive executive;
    TestTransferJob job(JobType::Download, boost::uuids::random_generator()(), &executive);
    // Each address is refused: an unknown scheme, an empty string, a scheme with one slash, a
    // single-backslash path, a file URL and a leading space. All five entry points refuse it,
    // giving five "Unknown network protocol!" error lines per address.
    for (const std::wstring address : {L"sftp://host/maps", L"", L"dummy:/x", L"\\host\\share",
                                       L"file:///srv/maps", L" ftp://host"}) {
        SCOPED_TRACE(WideToNarrow(address));
        ScopedCapturingLog log;
        EXPECT_FALSE(CreateQueryPlugin(&job, Server(address)));
        EXPECT_FALSE(CreateDownloadPlugin(&job, Server(address)));
        EXPECT_FALSE(CreateUploadPlugin(&job, Server(address)));
        EXPECT_FALSE(RestoreDownloadPlugin(&job, SavedState(address)));
        EXPECT_FALSE(RestoreUploadPlugin(&job, SavedState(address)));
        const auto lines = log->Matching("Unknown network protocol!", "[PF]");
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0].level, LogLevel::Error);
    }
}

TEST(PluginFactory, UploadsRefuseHttpAddresses)
{
    RecordingExecutive executive;
    TestTransferJob job(JobType::Upload, boost::uuids::random_generator()(), &executive);
    // http and https are refused for uploads in any letter case, both on creation and on restore.
    // That gives two log lines per address.
    for (const std::wstring address : {L"http://host/maps", L"HTTPS://host/maps"}) {
        ScopedCapturingLog log;
        EXPECT_FALSE(CreateUploadPlugin(&job, Server(address)));
        EXPECT_FALSE(RestoreUploadPlugin(&job, SavedState(address)));
        EXPECT_EQ(log->Matching("Unknown network protocol!", "[PF]").size(), 2u);
    }
}

TEST(PluginFactory, SavedStateWithoutRemoteAddressIsReportedAsException)
{
    RecordingExecutive executive;
    TestTransferJob job(JobType::Download, boost::uuids::random_generator()(), &executive);
    // The tree lacks remoteAddress. Each restore then catches the ptree lookup's error and logs it
    // under [PF] at Error level, wrapping its message in single quotes, hence the closing quote
    // check.
    wptree state = SavedState(L"dummy://host");
    state.erase(L"remoteAddress");
    ScopedCapturingLog log;
    EXPECT_FALSE(RestoreDownloadPlugin(&job, state));
    EXPECT_FALSE(RestoreUploadPlugin(&job, state));
    const auto lines = log->Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].logger, "[PF]");
    EXPECT_EQ(lines[0].level, LogLevel::Error);
    EXPECT_EQ(lines[0].text.rfind("Exception creating download plugin! 'No such node", 0), 0u)
        << lines[0].text;
    EXPECT_EQ(lines[0].text.back(), '\'');
    EXPECT_EQ(lines[1].text.rfind("Exception creating upload plugin! '", 0), 0u);
}

TEST(PluginFactory, IsSameAddressKind)
{
    struct Case
    {
        const wchar_t* first;
        const wchar_t* second;
        bool same;
    };
    // ftp and dummy match in any case, and two double-backslash share paths match each other. http
    // and https never match, not even themselves. An empty second address never matches. None of
    // these cases log anything.
    const Case cases[] = {
        {L"ftp://a/x", L"ftp://b/y", true},
        {L"FTP://a/x", L"fTp://b/y", true},
        {L"http://a", L"http://b", false},
        {L"https://a", L"https://b", false},
        {L"ftp://a", L"http://b", false},
        {L"http://a", L"ftp://b", false},
        {L"\\\\host\\share", L"\\\\other\\share", true},
        {L"\\\\host\\share", L"ftp://b", false},
        {L"dummy://a", L"DUMMY://b", true},
        {L"dummy://a", L"ftp://b", false},
        {L"ftp://a", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToNarrow(c.first) + " / " + WideToNarrow(c.second));
        ScopedCapturingLog log;
        EXPECT_EQ(IsSameAddressKind(c.first, c.second), c.same);
        EXPECT_TRUE(log->Lines().empty());
    }
}

TEST(PluginFactory, IsSameAddressKindWithUnknownFirstAddressLogs)
{
    // An unknown first address always yields false and logs an error, whatever the second address
    // is.
    for (const wchar_t* second : {L"sftp://b", L"ftp://b", L""}) {
        ScopedCapturingLog log;
        EXPECT_FALSE(IsSameAddressKind(L"sftp://a", second));
        EXPECT_TRUE(log->Contains("Unknown network protocol!", "[PF]"));
    }
}

TEST(PluginServices, GetPropertyIsExactAndEmptyWhenAbsent)
{
    // Keys are matched exactly, including case. An empty stored value and an absent key both come
    // back as an empty string.
    ServerAddress server = Server(L"ftp://host");
    server.SetProperty(L"username", L"anna");
    server.SetProperty(L"password", L"");
    EXPECT_EQ(GetProperty(server, L"username"), L"anna");
    EXPECT_EQ(GetProperty(server, L"Username"), L"");
    EXPECT_EQ(GetProperty(server, L"password"), L"");
    EXPECT_EQ(GetProperty(server, L"SSL"), L"");
}

TEST(PluginServices, MakeUniqueFileName)
{
    // The name is a version-4 UUID in lower-case hex followed by the extension.
    const std::wregex name(
        L"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.mrf");
    const std::wstring first = MakeUniqueFileName(L"/tmp/jobs", ".mrf");
    ASSERT_EQ(first.rfind(L"/tmp/jobs/", 0), 0u);
    EXPECT_TRUE(std::regex_match(first.substr(10), name)) << WideToNarrow(first);
    // A trailing slash on the folder is not doubled: both results put the name right after
    // "/tmp/jobs/". Two calls give different names.
    const std::wstring second = MakeUniqueFileName(L"/tmp/jobs/", ".mrf");
    ASSERT_EQ(second.rfind(L"/tmp/jobs/", 0), 0u);
    EXPECT_TRUE(std::regex_match(second.substr(10), name)) << WideToNarrow(second);
    EXPECT_NE(first.substr(10), second.substr(10));
    // With an empty folder no separator is added: 36 UUID characters plus ".zip" make 40.
    EXPECT_EQ(MakeUniqueFileName(L"", ".zip").size(), 40u);
}
