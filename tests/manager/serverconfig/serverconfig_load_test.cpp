// Reading "config.xml": what is taken from a document and when nothing is.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manager/serverconfiguration/serverconfigurationfile.h"
#include "tests/manager/serverconfig/serverconfig_testfiles.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

// Holds both outputs of LoadServerConfiguration, so a test can check whether a load replaced or
// kept each one.
struct LoadResult
{
    std::vector<ServerRecord> servers;
    DirectorySettings directories;
};

// Its name differs from any record the documents produce, so a list still holding it shows the
// load did not touch the servers.
ServerRecord CallerServer()
{
    ServerRecord server;
    server.m_Name = "caller's";
    return server;
}

// Loads `document` over outputs that hold the caller's values.
LoadResult LoadDocument(const std::string& document)
{
    ScratchFolder folder;
    const fs::path file = folder.path() / "config.xml";
    WriteText(file, document);
    LoadResult result{{CallerServer()}, {"/caller/temp", "/caller/jobs"}};
    // No exception is caught here: the cases below show that a load finding no usable document
    // returns normally rather than throwing.
    LoadServerConfiguration(Text(file), result.servers, result.directories);
    return result;
}

// Each output is checked against the values LoadDocument put in before loading.
void ExpectUnchanged(const LoadResult& result)
{
    EXPECT_EQ(result.servers, std::vector<ServerRecord>{CallerServer()});
    EXPECT_EQ(result.directories.m_TempFolder, "/caller/temp");
    EXPECT_EQ(result.directories.m_PersistedJobsFolder, "/caller/jobs");
}

// Only an exact version="1" counts. A missing attribute, "2", "one", a differently cased attribute
// name, an unclosed document and empty text all leave every output as the caller set it. This
// holds even though the servers and directories elements inside are valid.
TEST(ServerConfigurationLoad, DocumentsWithoutVersionOneLeaveTheOutputs)
{
    const char* const servers = "<servers><server><url>http://h/</url></server></servers>"
                                "<directories><tempfolder>/t</tempfolder></directories>";
    const std::vector<std::string> documents = {
        std::string("<configuration>") + servers + "</configuration>",
        std::string("<configuration version=\"2\">") + servers + "</configuration>",
        std::string("<configuration version=\"one\">") + servers + "</configuration>",
        std::string("<configuration Version=\"1\">") + servers + "</configuration>",
        std::string("<configuration version=\"1\">") + servers, // not well-formed
        "",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        ExpectUnchanged(LoadDocument(document));
    }
}

// A file that does not exist is treated like a refused document: no throw, outputs untouched.
TEST(ServerConfigurationLoad, MissingFileLeavesTheOutputs)
{
    ScratchFolder folder;
    LoadResult result{{CallerServer()}, {"/caller/temp", "/caller/jobs"}};
    LoadServerConfiguration(Text(folder.path() / "absent.xml"), result.servers, result.directories);
    ExpectUnchanged(result);
}

// Unlike the single-server import, the root's name is not checked, only its version. An empty
// servers element still replaces the caller's list, leaving it empty.
TEST(ServerConfigurationLoad, RootOfAnyNameWithVersionOne)
{
    const LoadResult result = LoadDocument("<?xml version=\"1.0\"?>\n<anything version=\"1\">"
                                           "<servers/></anything>");
    EXPECT_TRUE(result.servers.empty());
    // No "directories" element: the caller's folders stay.
    EXPECT_EQ(result.directories.m_TempFolder, "/caller/temp");
}

// Only server children of servers become records, in document order. The known fields may come in
// any order, and a repeated one keeps its last value (the second url). Unknown fields such as port
// are skipped, and markup inside name gives its concatenated text. Entities are resolved, comments
// ignored, and an empty server element yields a default record.
TEST(ServerConfigurationLoad, FieldsInAnyOrderLastOneWinsOthersIgnored)
{
    const LoadResult result = LoadDocument(R"(<configuration version="1">
  <servers>
    <!-- a person's note -->
    <server>
      <CertificatePath>/c.pem</CertificatePath>
      <VerifyPeer>true</VerifyPeer>
      <url>http://first/</url>
      <port>8080</port>
      <name>Na<b>m</b>e</name>
      <url>http://second/</url>
      <SSL>true</SSL>
      <description>text &amp; more</description>
      <password>pw</password>
      <username>user</username>
    </server>
    <mirror><url>http://not-a-server/</url></mirror>
    <server/>
  </servers>
</configuration>)");
    ServerRecord expected;
    expected.m_CertificatePath = "/c.pem";
    expected.m_Name = "Name";
    expected.m_Url = "http://second/";
    expected.m_Username = "user";
    expected.m_Password = "pw";
    expected.m_Description = "text & more";
    expected.m_SSL = true;
    expected.m_VerifyPeer = true;
    EXPECT_EQ(result.servers, (std::vector<ServerRecord>{expected, ServerRecord()}));
}

// A flag is set only by the exact text "true". Other casings, a leading blank, "1", "yes", empty
// text and "false" all give false, for SSL and VerifyPeer alike.
TEST(ServerConfigurationLoad, OnlyTheTextTrueSetsAFlag)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"true", true}, {"True", false},  {"TRUE", false}, {"1", false},
        {"yes", false}, {" true", false}, {"", false},     {"false", false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const LoadResult result =
            LoadDocument("<configuration version=\"1\"><servers><server><SSL>" + text +
                         "</SSL><VerifyPeer>" + text +
                         "</VerifyPeer></server></servers>"
                         "</configuration>");
        ASSERT_EQ(result.servers.size(), 1u);
        EXPECT_EQ(result.servers[0].m_SSL, expected);
        EXPECT_EQ(result.servers[0].m_VerifyPeer, expected);
    }
}

// When servers or directories occurs more than once under the root, only the last one is used, and
// it replaces the whole list or both folders. The temp folder becomes empty because the last
// directories element lacks tempfolder. A servers element nested inside another child is not read
// at all.
TEST(ServerConfigurationLoad, LastServersAndDirectoriesElementsWin)
{
    const LoadResult result = LoadDocument(R"(<configuration version="1">
  <directories><tempfolder>/first</tempfolder><persistedjobsfolder>/jobs</persistedjobsfolder></directories>
  <servers><server><name>one</name></server><server><name>two</name></server></servers>
  <extra><servers><server><name>nested</name></server></servers></extra>
  <servers><server><name>three</name></server></servers>
  <directories><persistedjobsfolder>/later</persistedjobsfolder><other>x</other></directories>
</configuration>)");
    ASSERT_EQ(result.servers.size(), 1u);
    EXPECT_EQ(result.servers[0].m_Name, "three");
    EXPECT_EQ(result.directories.m_TempFolder, "");
    EXPECT_EQ(result.directories.m_PersistedJobsFolder, "/later");
}

// Load then save rewrites the file from the records alone. The comment, the unknown port and
// logging elements, and the record from the earlier servers element all disappear. Only the last
// servers element's record, two, is written.
TEST(ServerConfigurationLoad, AddedElementsAndCommentsAreNotWrittenBack)
{
    ScratchFolder folder;
    const fs::path file = folder.path() / "config.xml";
    WriteText(file, R"(<configuration version="1">
  <!-- my note -->
  <servers><server><name>one</name><port>21</port></server></servers>
  <servers><server><name>two</name></server></servers>
  <logging level="debug"/>
</configuration>)");
    std::vector<ServerRecord> servers;
    DirectorySettings directories;
    LoadServerConfiguration(Text(file), servers, directories);
    SaveServerConfiguration(Text(file), servers, directories);
    const std::string text = ReadText(file);
    for (const char* gone : {"my note", "port", "logging", "<name>one</name>"}) {
        EXPECT_EQ(text.find(gone), std::string::npos) << gone;
    }
    EXPECT_NE(text.find("<name>two</name>"), std::string::npos);
}

} // namespace
