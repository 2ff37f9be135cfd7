// What the service reads from a "config.xml" written by the application.
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "manager/serverconfiguration/serverconfigurationfile.h"
#include "packagedownloadservice/executive/configuration.h"
#include "tests/manager/serverconfig/serverconfig_testfiles.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

// Writes with the application's saver, then parses with the service's CConfiguration, which takes
// the path as a wide string. The caller owns the scratch folder.
CConfiguration SaveAndReadInService(const std::vector<ServerRecord>& servers,
                                    const DirectorySettings& directories,
                                    const ScratchFolder& folder)
{
    const fs::path file = folder.path() / "config.xml";
    SaveServerConfiguration(Text(file), servers, directories);
    return CConfiguration(file.wstring());
}

// Each server becomes an entry whose address is its url. Its properties map each written element
// name to that element's text. Elements with empty text are left out, so the second entry has five
// properties. The non-ASCII name arrives as wide characters, and the escaped markup and newline
// arrive unescaped.
TEST(ServerConfigurationInService, ServersBecomeEntriesWithTheirNonEmptyTexts)
{
    ServerRecord share;
    share.m_Name = "K\xC3\xB6ln share";
    share.m_Url = "\\\\filer\\maps";
    share.m_Description = "a < b & c\nsecond line";
    ScratchFolder folder;
    const CConfiguration configuration = SaveAndReadInService({FullServer(), share}, {}, folder);

    ASSERT_EQ(configuration.m_Servers.size(), 2u);
    EXPECT_EQ(configuration.m_Servers[0].m_Address, L"https://maps.example.org:8443/packages");
    EXPECT_EQ(configuration.m_Servers[0].m_Properties,
              (std::map<std::wstring, std::wstring>{
                  {L"name", L"Main mirror"},
                  {L"description", L"Primary HTTPS mirror"},
                  {L"url", L"https://maps.example.org:8443/packages"},
                  {L"username", L"reader"},
                  {L"password", L"s3cret"},
                  {L"SSL", L"true"},
                  {L"VerifyPeer", L"true"},
                  {L"CertificatePath", L"/etc/ssl/certs/ca.pem"},
              }));
    // Empty user name, password and certificate path give no property at all.
    EXPECT_EQ(configuration.m_Servers[1].m_Address, L"\\\\filer\\maps");
    EXPECT_EQ(configuration.m_Servers[1].m_Properties,
              (std::map<std::wstring, std::wstring>{
                  {L"name", L"K\u00F6ln share"},
                  {L"description", L"a < b & c\nsecond line"},
                  {L"url", L"\\\\filer\\maps"},
                  {L"SSL", L"false"},
                  {L"VerifyPeer", L"false"},
              }));
}

// A self-closed servers element gives the service no entries.
TEST(ServerConfigurationInService, EmptyListGivesNoServers)
{
    ScratchFolder folder;
    const CConfiguration configuration = SaveAndReadInService({}, {}, folder);
    EXPECT_TRUE(configuration.m_Servers.empty());
}

// Each folder falls back to the system temporary directory on its own when it is empty, including
// when no directories element is written. For example, setting only the jobs folder still gives
// systemTemp as the temp folder.
TEST(ServerConfigurationInService, FoldersSetOrTheSystemTemporaryDirectory)
{
    const std::wstring systemTemp = fs::temp_directory_path().wstring();
    struct Case
    {
        DirectorySettings written;
        std::wstring temp;
        std::wstring jobs;
    };
    const std::vector<Case> cases = {
        {{"", ""}, systemTemp, systemTemp},
        {{"/var/tmp/hv", ""}, L"/var/tmp/hv", systemTemp},
        {{"", "/srv/hv/jobs"}, systemTemp, L"/srv/hv/jobs"},
        {{"/var/tmp/h\xC3\xA9", "/srv/hv/jobs"}, L"/var/tmp/h\u00E9", L"/srv/hv/jobs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written.m_TempFolder.string() + " | " +
                     c.written.m_PersistedJobsFolder.string());
        ScratchFolder folder;
        const CConfiguration configuration =
            SaveAndReadInService({FullServer()}, c.written, folder);
        EXPECT_EQ(configuration.m_TempFolder, c.temp);
        EXPECT_EQ(configuration.m_PersistedJobsFolder, c.jobs);
        EXPECT_EQ(configuration.m_Servers.size(), 1u);
    }
}

// A text holding characters that XML forbids must not make the service's file unreadable.
TEST(ServerConfigurationInService, ForbiddenCharactersDoNotBreakTheFile)
{
    // The control characters in the password are dropped on save. The service therefore parses the
    // file and reads "password" instead of failing.
    ServerRecord server = FullServer();
    server.m_Password = "pass\x01word\x1F";
    ScratchFolder folder;
    const CConfiguration configuration = SaveAndReadInService({server}, {}, folder);
    ASSERT_EQ(configuration.m_Servers.size(), 1u);
    EXPECT_EQ(configuration.m_Servers[0].m_Properties.at(L"password"), L"password");
}

// The path the service reports opens the file it reads, also with characters beyond ASCII.
TEST(ServerConfigurationInService, ReportedPathWithNonAsciiFolderOpens)
{
    ScratchFolder folder;
    // The folder name holds non-ASCII UTF-8 bytes. The path is reported as a wide string and
    // turned back into the application's QString through PathToText. Both the service and
    // LoadServerConfiguration must then open the same file.
    const fs::path sub = folder.path() / "Konfigur\xC3\xA4tion";
    fs::create_directory(sub);
    const std::wstring reported = (sub / "config.xml").wstring();
    SaveServerConfiguration(PathToText(fs::path(reported)), {FullServer()}, {});
    const CConfiguration configuration(reported);
    EXPECT_EQ(configuration.m_Servers.size(), 1u);
    std::vector<ServerRecord> servers;
    DirectorySettings directories;
    LoadServerConfiguration(PathToText(fs::path(reported)), servers, directories);
    EXPECT_EQ(servers, std::vector<ServerRecord>{FullServer()});
}

} // namespace
