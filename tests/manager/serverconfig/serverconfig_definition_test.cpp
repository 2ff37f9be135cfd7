// Single-server definition files: export layout, import and its refusals.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "manager/serverconfiguration/serverconfigurationfile.h"
#include "tests/manager/serverconfig/serverconfig_testfiles.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

// The export is compared byte for byte. The declaration names utf-8, every line ends in CR LF, and
// children are indented two spaces in a fixed order from name to CertificatePath. The root carries
// version="1", which import later requires.
TEST(ServerDefinition, ExportWritesTheExactLayout)
{
    ScratchFolder folder;
    const fs::path file = folder.path() / "server.xml";
    ExportServerDefinition(Text(file), FullServer());
    EXPECT_EQ(ReadText(file), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                              "<ServerDefinition version=\"1\">\r\n"
                              "  <name>Main mirror</name>\r\n"
                              "  <description>Primary HTTPS mirror</description>\r\n"
                              "  <url>https://maps.example.org:8443/packages</url>\r\n"
                              "  <username>reader</username>\r\n"
                              "  <password>s3cret</password>\r\n"
                              "  <SSL>true</SSL>\r\n"
                              "  <VerifyPeer>true</VerifyPeer>\r\n"
                              "  <CertificatePath>/etc/ssl/certs/ca.pem</CertificatePath>\r\n"
                              "</ServerDefinition>\r\n");
}

// Three records make the round trip: one with every field set, a default record, and one whose
// texts hold markup characters, a newline and backslashes. Each pass gets its own scratch folder,
// so no earlier file is reread, and equality covers all eight fields.
TEST(ServerDefinition, ExportedServersImportUnchanged)
{
    ServerRecord special;
    special.m_Name = "<&>";
    special.m_Description = "two\nlines";
    special.m_Url = "\\\\host\\share$";
    for (const ServerRecord& server : {FullServer(), ServerRecord(), special}) {
        ScratchFolder folder;
        const fs::path file = folder.path() / "server.xml";
        ExportServerDefinition(Text(file), server);
        EXPECT_EQ(ImportServerDefinition(Text(file)), server);
    }
}

TEST(ServerDefinition, ImportRefusals)
{
    // Each pair is a document and the exact message import throws. Text that does not parse
    // (unclosed or empty) is refused first. Next comes a root not named ServerDefinition, matched
    // with case. Last comes a version attribute that is missing, other than "1", or not a number.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<ServerDefinition version=\"1\"><name>x</name>", "Could not set XML content!"},
        {"", "Could not set XML content!"},
        {"<configuration version=\"1\"><servers/></configuration>", "Unexpected root element!"},
        {"<serverdefinition version=\"1\"/>", "Unexpected root element!"},
        {"<ServerDefinition><name>x</name></ServerDefinition>", "Unexpected document version!"},
        {"<ServerDefinition version=\"2\"/>", "Unexpected document version!"},
        {"<ServerDefinition version=\"x\"/>", "Unexpected document version!"},
    };
    for (const auto& [document, message] : cases) {
        // Labels any failure with the document that caused it.
        SCOPED_TRACE(document);
        ScratchFolder folder;
        const fs::path file = folder.path() / "server.xml";
        WriteText(file, document);
        EXPECT_EQ(ThrownMessage([&] { ImportServerDefinition(Text(file)); }), message);
    }
}

// A file that does not exist fails before any parsing, with a message distinct from the one for
// unparseable content.
TEST(ServerDefinition, MissingFileCannotBeOpened)
{
    ScratchFolder folder;
    EXPECT_EQ(ThrownMessage([&] { ImportServerDefinition(Text(folder.path() / "absent.xml")); }),
              "Could not open document!");
}

// A directory as target makes opening for writing fail, reported with the export's own message.
TEST(ServerDefinition, ExportToAFolderIsRefused)
{
    ScratchFolder folder;
    EXPECT_EQ(ThrownMessage([&] { ExportServerDefinition(Text(folder.path()), FullServer()); }),
              "Could not open output file for writing!");
}

} // namespace
