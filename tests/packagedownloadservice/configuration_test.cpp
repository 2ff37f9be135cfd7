/*
 * Checks how CConfiguration reads an XML file into its server list, temp folder and persisted-jobs
 * folder, and which texts it throws for unusable files. Each case writes its own config.xml into a
 * fresh scratch folder and constructs a CConfiguration from that path, so no state passes between
 * cases. Folders left unset or empty in the file are expected to fall back to the system temp
 * directory. ReadError turns a throwing construction into its exception text so error cases can be
 * listed in a table.
 */
#include <fstream>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/executive/configuration.h"
#include "tests/support/scratch_folder.h"

namespace {

// The file is written in binary mode so the CRLF endings in the test strings reach the parser
// unchanged. The temporary stream is closed at the end of the full expression, before the path is
// returned, so the file is complete when it is read.
std::wstring Write(const ScratchFolder& folder, const std::string& content)
{
    const auto path = folder.path() / "config.xml";
    std::ofstream(path.string(), std::ios::binary) << content;
    return path.wstring();
}

std::wstring SystemTemp()
{
    return boost::filesystem::temp_directory_path().wstring();
}

// Returns what() of any std::exception thrown while constructing, or "no error" if construction
// succeeds. Exceptions not derived from std::exception escape and fail the test.
std::string ReadError(const std::wstring& path)
{
    try {
        CConfiguration configuration(path);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

// A default-constructed configuration reads no file and leaves every field empty. A read file
// instead fills unset folders with the system temp directory.
TEST(Configuration, EmptyPathReadsNothing)
{
    CConfiguration configuration;
    EXPECT_TRUE(configuration.m_ConfigFilePath.empty());
    EXPECT_TRUE(configuration.m_Servers.empty());
    EXPECT_TRUE(configuration.m_TempFolder.empty());
    EXPECT_TRUE(configuration.m_PersistedJobsFolder.empty());
}

TEST(Configuration, ServersOfAnyRootAndSiblingNameWithUtf8Properties)
{
    ScratchFolder folder;
    // The root element's name is not checked. Inside servers, elements before the first server are
    // skipped, while later children of any name count as entries. Within an entry, an empty
    // element gives no property, a repeated one keeps its last value, and UTF-8 text is decoded to
    // wide strings.
    const auto path = Write(folder, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                    "<anything version=\"7\">\r\n"
                                    "  <servers>\r\n"
                                    "    <note>before the first server: ignored</note>\r\n"
                                    "    <server>\r\n"
                                    "      <name>Caf\xc3\xa9 \xe4\xb8\xad</name>\r\n"
                                    "      <url>http://h\xc3\xa9/x</url>\r\n"
                                    "      <username>u</username>\r\n"
                                    "      <password></password>\r\n"
                                    "      <SSL>false</SSL>\r\n"
                                    "      <SSL>true</SSL>\r\n"
                                    "    </server>\r\n"
                                    "    <mirror><url>ftp://second/</url></mirror>\r\n"
                                    "    <server><username>no url</username></server>\r\n"
                                    "    <server><url/></server>\r\n"
                                    "  </servers>\r\n"
                                    "</anything>\r\n");
    const CConfiguration configuration(path);
    EXPECT_EQ(configuration.m_ConfigFilePath, path);
    // Four entries: the three server elements plus mirror, with note excluded.
    ASSERT_EQ(configuration.m_Servers.size(), 4u);

    const auto& first = configuration.m_Servers[0];
    EXPECT_EQ(first.m_Address, L"http://h\u00e9/x");
    const std::map<std::wstring, std::wstring> expected{{L"name", L"Caf\u00e9 \u4e2d"},
                                                        {L"url", L"http://h\u00e9/x"},
                                                        {L"username", L"u"},
                                                        {L"SSL", L"true"}};
    // "password" is absent because its element was empty, and "SSL" holds the later of its two
    // values.
    EXPECT_EQ(first.m_Properties, expected);

    EXPECT_EQ(configuration.m_Servers[1].m_Address, L"ftp://second/");
    // A server without a usable "url" is an entry with an empty address.
    EXPECT_EQ(configuration.m_Servers[2].m_Address, L"");
    EXPECT_EQ(configuration.m_Servers[2].m_Properties.at(L"username"), L"no url");
    // An empty url element gives neither an address nor a url property.
    EXPECT_EQ(configuration.m_Servers[3].m_Address, L"");
    EXPECT_TRUE(configuration.m_Servers[3].m_Properties.empty());

    EXPECT_EQ(configuration.m_TempFolder, SystemTemp());
    EXPECT_EQ(configuration.m_PersistedJobsFolder, SystemTemp());
}

TEST(Configuration, DirectoriesTable)
{
    struct Case
    {
        const char* directories;
        std::wstring temp;
        std::wstring persisted;
    };
    // The cases cover: no directories element, an empty one, an empty child falling back to the
    // system temp, and a second directories element being ignored. A trailing slash is kept
    // exactly as written.
    const Case cases[] = {
        {"", SystemTemp(), SystemTemp()},
        {"<directories/>", SystemTemp(), SystemTemp()},
        {"<directories><tempfolder>/t\xc3\xa9mp</tempfolder><persistedjobsfolder/></directories>",
         L"/t\u00e9mp", SystemTemp()},
        {"<directories><tempfolder></tempfolder><persistedjobsfolder>/var/lib/x/"
         "</persistedjobsfolder></directories>",
         SystemTemp(), L"/var/lib/x/"},
        {"<directories><tempfolder>/a</tempfolder></directories>"
         "<directories><tempfolder>/b</tempfolder></directories>",
         L"/a", SystemTemp()},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        const auto path = Write(folder, std::string("<configuration>") + c.directories +
                                            "<servers/></configuration>");
        const CConfiguration configuration(path);
        EXPECT_EQ(configuration.m_TempFolder, c.temp) << c.directories;
        EXPECT_EQ(configuration.m_PersistedJobsFolder, c.persisted) << c.directories;
        // An empty servers element is accepted here. ErrorTable shows that a missing servers
        // element, or a server placed directly under the root, is an error.
        EXPECT_TRUE(configuration.m_Servers.empty());
    }
}

TEST(Configuration, ErrorTable)
{
    struct Case
    {
        const char* content; // null: no file
        const char* error;
    };
    // A missing file, an empty file and malformed XML (an unclosed servers element) all give the
    // same "Could not open" text. A document holding only a comment has no root. A root without a
    // servers element is "no servers configured".
    const Case cases[] = {
        {nullptr, "Could not open configuration file!"},
        {"", "Could not open configuration file!"},
        {"<configuration><servers></configuration>", "Could not open configuration file!"},
        {"<?xml version=\"1.0\"?><!-- only a comment -->", "XML error - no root node"},
        {"<configuration><directories/></configuration>", "XML error - no servers configured"},
        {"<configuration><server><url>x</url></server></configuration>",
         "XML error - no servers configured"},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        // The missing-file path points into a subfolder that is never created.
        const auto path = c.content ? Write(folder, c.content)
                                    : (folder.path() / "missing" / "config.xml").wstring();
        EXPECT_EQ(ReadError(path), c.error) << (c.content ? c.content : "(no file)");
    }
}

TEST(Configuration, MoveAssignmentReplacesEverything)
{
    ScratchFolder folder;
    const auto path = Write(folder, "<c><servers><server><url>a</url></server></servers></c>");
    CConfiguration configuration;
    // Assigning a freshly read configuration must overwrite every field of the empty default one,
    // including the path.
    configuration = CConfiguration(path);
    EXPECT_EQ(configuration.m_ConfigFilePath, path);
    ASSERT_EQ(configuration.m_Servers.size(), 1u);
    EXPECT_EQ(configuration.m_Servers[0].m_Address, L"a");
}

TEST(Configuration, PackagedSampleReads)
{
    const CConfiguration configuration(
        (boost::filesystem::path(HV_SOURCE_DIR) / "packaging" / "config.xml").wstring());
    ASSERT_FALSE(configuration.m_Servers.empty());
    EXPECT_EQ(configuration.m_Servers[0].m_Address.rfind(L"dummy://", 0), 0u);
    ASSERT_FALSE(configuration.m_PersistedJobsFolder.empty());
    EXPECT_EQ(configuration.m_PersistedJobsFolder.back(), L'/');
}
