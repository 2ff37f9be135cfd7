// Writing "config.xml": its exact text, what reads back, and failed writes.
#include <csignal>
#include <stdexcept>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "manager/serverconfiguration/serverconfigurationfile.h"
#include "tests/manager/serverconfig/serverconfig_testfiles.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

// The exact text of a save: utf-8 declaration, CR LF line ends and two spaces of indent per level.
// It includes the two fixed comments and every server field even when empty, with flags as true or
// false. Both folders go into directories once either one is set.
TEST(ServerConfigurationSave, WritesTheExactLayout)
{
    ScratchFolder folder;
    const fs::path file = folder.path() / "config.xml";
    ServerRecord second;
    second.m_Name = "Share";
    second.m_Url = "\\\\filer\\maps";
    DirectorySettings directories;
    directories.m_TempFolder = "/var/tmp/hv";

    SaveServerConfiguration(Text(file), {FullServer(), second}, directories);

    EXPECT_EQ(ReadText(file),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
              "<configuration version=\"1\">\r\n"
              "  <!-- a list of available servers. the child elements to be used are "
              "protocol-dependent! -->\r\n"
              "  <servers>\r\n"
              "    <server>\r\n"
              "      <name>Main mirror</name>\r\n"
              "      <description>Primary HTTPS mirror</description>\r\n"
              "      <url>https://maps.example.org:8443/packages</url>\r\n"
              "      <username>reader</username>\r\n"
              "      <password>s3cret</password>\r\n"
              "      <SSL>true</SSL>\r\n"
              "      <VerifyPeer>true</VerifyPeer>\r\n"
              "      <CertificatePath>/etc/ssl/certs/ca.pem</CertificatePath>\r\n"
              "    </server>\r\n"
              "    <server>\r\n"
              "      <name>Share</name>\r\n"
              "      <description></description>\r\n"
              "      <url>\\\\filer\\maps</url>\r\n"
              "      <username></username>\r\n"
              "      <password></password>\r\n"
              "      <SSL>false</SSL>\r\n"
              "      <VerifyPeer>false</VerifyPeer>\r\n"
              "      <CertificatePath></CertificatePath>\r\n"
              "    </server>\r\n"
              "  </servers>\r\n"
              "  <directories>\r\n"
              "    <!-- optional. If not specified or empty %TEMP% will be used -->\r\n"
              "    <tempfolder>/var/tmp/hv</tempfolder>\r\n"
              "    <persistedjobsfolder></persistedjobsfolder>\r\n"
              "  </directories>\r\n"
              "</configuration>\r\n");
}

// With no servers the element is self-closed and is the root's last child. With both folders
// empty, no directories element is written at all.
TEST(ServerConfigurationSave, EmptyListAndNoFoldersGiveAnEmptyServersElementOnly)
{
    ScratchFolder folder;
    const fs::path file = folder.path() / "config.xml";
    SaveServerConfiguration(Text(file), {}, DirectorySettings());
    const std::string text = ReadText(file);
    EXPECT_NE(text.find("  <servers/>\r\n</configuration>\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("directories"), std::string::npos);
}

// The folders are kept as read: a persisted-jobs folder set alone is written back too.
TEST(ServerConfigurationSave, FoldersReadBackAsWritten)
{
    // All four combinations of an empty or set temp folder and persisted-jobs folder.
    const std::vector<DirectorySettings> cases = {
        {"/var/tmp/hv", ""},
        {"", "/srv/hv/jobs"},
        {"/var/tmp/hv", "/srv/hv/jobs"},
        {"", ""},
    };
    for (const DirectorySettings& written : cases) {
        ScratchFolder folder;
        const fs::path file = folder.path() / "config.xml";
        SaveServerConfiguration(Text(file), {FullServer()}, written);
        DirectorySettings read;
        // Presetting the temp folder lets the both-empty case show that, with no directories
        // element in the file, loading keeps the caller's value.
        read.m_TempFolder = "/caller/value";
        std::vector<ServerRecord> servers;
        LoadServerConfiguration(Text(file), servers, read);
        // The directories element exists only when a folder is set. For example, {"",
        // "/srv/hv/jobs"} is written and its empty temp folder replaces "/caller/value" on
        // reading.
        const bool hasElement =
            !written.m_TempFolder.empty() || !written.m_PersistedJobsFolder.empty();
        EXPECT_EQ(read.m_TempFolder, hasElement ? written.m_TempFolder : fs::path("/caller/value"));
        EXPECT_EQ(read.m_PersistedJobsFolder, written.m_PersistedJobsFolder);
        EXPECT_EQ(servers, std::vector<ServerRecord>{FullServer()});
    }
}

TEST(ServerConfigurationSave, TextsReadBackUnchanged)
{
    ServerRecord server;
    server.m_Name = "A < B & C > D ]]> \"quoted\" 'single'";
    server.m_Description = "line one\nline two\r\nline three\rend\ttab";
    server.m_Url = "ftp://h\xC3\xB6st/m\xC3\xA4ps/\xF0\x9F\x97\xBA";
    server.m_Username = " leading and trailing blanks ";
    server.m_Password = "p&amp;ss<word>";
    server.m_CertificatePath = "/etc/\xC3\xBC/cert & key.pem";
    server.m_VerifyPeer = true;

    ScratchFolder folder;
    const fs::path file = folder.path() / "config.xml";
    SaveServerConfiguration(Text(file), {server, FullServer()}, {"/tmp/\xC3\xA9t\xC3\xA9", ""});
    std::vector<ServerRecord> servers;
    DirectorySettings directories;
    LoadServerConfiguration(Text(file), servers, directories);
    EXPECT_EQ(servers, (std::vector<ServerRecord>{server, FullServer()}));
    EXPECT_EQ(directories.m_TempFolder.string(), "/tmp/\xC3\xA9t\xC3\xA9");

    // Saving what was read writes the same file again.
    const std::string first = ReadText(file);
    // Saving the loaded records must reproduce the same bytes, so for these texts the load and
    // save are exact inverses.
    SaveServerConfiguration(Text(file), servers, directories);
    EXPECT_EQ(ReadText(file), first);
}

// Characters that XML does not allow would make the file unreadable for both programs; they
// are left out and everything else is kept.
TEST(ServerConfigurationSave, CharactersXmlForbidsAreLeftOut)
{
    // The name holds control characters, among them a NUL. Each is dropped without replacement, so
    // "bell", BEL and " nul" read back as "bell nul". The description keeps its four-byte sequence
    // and loses the three bytes after "nonchar", which leaves two blanks before "end".
    ServerRecord server;
    server.m_Name = std::string("bell\x07 nul") + '\0' + " esc\x1B end";
    server.m_Description = "pair \xF0\x9F\x97\xBA nonchar \xEF\xBF\xBE end";
    ScratchFolder folder;
    const fs::path file = folder.path() / "config.xml";
    SaveServerConfiguration(Text(file), {server}, {});
    std::vector<ServerRecord> servers;
    DirectorySettings directories;
    LoadServerConfiguration(Text(file), servers, directories);
    ASSERT_EQ(servers.size(), 1u) << ReadText(file);
    EXPECT_EQ(servers[0].m_Name, "bell nul esc end");
    EXPECT_EQ(servers[0].m_Description, "pair \xF0\x9F\x97\xBA nonchar  end");
}

TEST(ServerConfigurationSave, TextElementLeavesOutUnpairedSurrogates)
{
    // AppendTextElement is tested on a QString directly. A lone high surrogate (0xD800) and a lone
    // low one (0xDC00) are dropped. A high-low pair in order is kept, giving "abc" followed by the
    // pair.
    QDomDocument document;
    QDomElement root = document.createElement(QStringLiteral("root"));
    document.appendChild(root);
    const QString text = QStringLiteral("a") + QChar(0xD800) + "b" + QChar(0xDC00) + "c" +
                         QChar(0xD83D) + QChar(0xDDFA);
    AppendTextElement(document, root, QStringLiteral("t"), text);
    EXPECT_EQ(root.firstChildElement(QStringLiteral("t")).text(),
              QStringLiteral("abc") + QChar(0xD83D) + QChar(0xDDFA));
}

TEST(ServerConfigurationSave, TargetThatCannotBeOpenedIsRefused)
{
    ScratchFolder folder;
    const fs::path directory = folder.path() / "config.xml";
    fs::create_directory(directory);
    // Three targets that cannot be opened: an existing directory, a file under a folder that does
    // not exist, and an empty path. All give one message, and the save neither removes the
    // directory nor creates the missing folder.
    const std::vector<fs::path> targets = {directory, folder.path() / "missing" / "config.xml",
                                           fs::path()};
    for (const fs::path& target : targets) {
        EXPECT_EQ(ThrownMessage([&] { SaveServerConfiguration(Text(target), {}, {}); }),
                  "Could not open output file for writing!")
            << target;
    }
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_FALSE(fs::exists(folder.path() / "missing"));
}

TEST(ServerConfigurationSave, ReadOnlyFileIsRefusedAndKept)
{
    // Root ignores permission bits, so the refusal would not happen.
    if (geteuid() == 0) {
        GTEST_SKIP() << "the super-user may write read-only files";
    }
    ScratchFolder folder;
    const fs::path file = folder.path() / "config.xml";
    WriteText(file, "previous content");
    // The file becomes read-only for everyone. The save must refuse rather than replace it, and
    // the old content stays.
    fs::permissions(file, fs::owner_read | fs::group_read | fs::others_read);
    EXPECT_EQ(ThrownMessage([&] { SaveServerConfiguration(Text(file), {FullServer()}, {}); }),
              "Could not open output file for writing!");
    EXPECT_EQ(ReadText(file), "previous content");
}

// A write that fails part-way (here: the file size limit) leaves the previous file intact
// and no temporary file behind.
TEST(ServerConfigurationSave, FailedWriteKeepsThePreviousFile)
{
    ScratchFolder folder;
    const fs::path file = folder.path() / "config.xml";
    SaveServerConfiguration(Text(file), {FullServer()}, {});
    const std::string previous = ReadText(file);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which would end the process. Ignoring it makes the
    // oversized write fail with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // 200 bytes is far below the text of 20 full servers (one is already over 300 bytes in the
    // layout test), so the write fails part-way.
    small.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string message = ThrownMessage([&] {
        SaveServerConfiguration(Text(file), std::vector<ServerRecord>(20, FullServer()), {});
    });
    // The limit and handler are restored before the checks so later tests in this process write
    // normally.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(message, "Could not write output!");
    EXPECT_EQ(ReadText(file), previous);
    // One entry in the folder: the failed save removed whatever it had written beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST(ServerConfigurationSave, SymbolicLinkKeepsPointingAtTheFile)
{
    // Saving through a symbolic link updates the file it points to. The link stays a link rather
    // than being replaced by a regular file.
    ScratchFolder folder;
    const fs::path real = folder.path() / "real.xml";
    const fs::path link = folder.path() / "config.xml";
    WriteText(real, "old");
    fs::create_symlink(real, link);
    SaveServerConfiguration(Text(link), {FullServer()}, {});
    EXPECT_TRUE(fs::is_symlink(link));
    std::vector<ServerRecord> servers;
    DirectorySettings directories;
    LoadServerConfiguration(Text(real), servers, directories);
    EXPECT_EQ(servers, std::vector<ServerRecord>{FullServer()});
}

} // namespace
