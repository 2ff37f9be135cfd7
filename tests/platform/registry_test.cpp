/*
 * Exercises the file-backed registry through CRegistryKey and DeleteRegistryTree, with each test's
 * two hives redirected by RegistrySandbox to files in a scratch folder. The tests write hive text
 * by hand and then open or create keys. They compare the returned error codes, the value types and
 * bytes, or the exact file text after writes. Together they cover parsing, key lookup, buffer size
 * reporting, write validation, keeping comments, deleting trees behind open handles, hive
 * locations taken from the environment, symlinked hives, and writers in forked processes running
 * at the same time.
 */
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "platform/registry.h"
#include "tests/platform/registry_sandbox.h"

using namespace hv::platform;

namespace {

// The parent and every forked writer in ConcurrentWritersAndReader use this one name, so all of
// them address the same section.
const char* const kConfigKey = "SOFTWARE\\Brannoc Games\\Configuration\\4.1";

void WriteText(const boost::filesystem::path& file, const std::string& text)
{
    // Binary mode keeps "\r\n" exactly as written, so the parser sees real CRLF endings. Opening
    // for output alone truncates, so each call replaces the whole file.
    std::ofstream(file.string(), std::ios::binary) << text;
}

std::string ReadText(const boost::filesystem::path& file)
{
    std::ifstream in(file.string(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Copies every char, including embedded NULs, when the string was built with an explicit length.
// This is how the expected REG_SZ data is spelled with its terminating NUL.
std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Each test gets its own sandbox, so the hive files start absent and both redirect variables are
// restored afterwards.
class RegistryTest : public testing::Test
{
protected:
    RegistrySandbox sandbox;
};

TEST_F(RegistryTest, ReadsHandWrittenHive)
{
    // The file starts with a UTF-8 byte order mark and a comment. It mixes CRLF and LF endings,
    // holds an indented comment, and has several malformed values, so parsing can be checked value
    // by value.
    WriteText(sandbox.MachineFile(), "\xEF\xBB\xBF; machine settings\r\n"
                                     "[SOFTWARE\\Brannoc Games\\Configuration\\4.1]\r\n"
                                     "MapPackagePath=REG_SZ: /srv/maps with spaces \\x \r\n"
                                     "  # indented comment\n"
                                     "IPCFolder=REG_EXPAND_SZ:%HOME%/ipc\n"
                                     "Count=REG_DWORD:4294967295\n"
                                     "Geometry=REG_BINARY:01d9D0cb\n"
                                     "Empty=REG_BINARY:\n"
                                     "Broken=REG_DWORD:12x\n"
                                     "Odd=REG_BINARY:abc\n"
                                     "Unknown=REG_MULTI_SZ:a\n"
                                     "[SOFTWARE\\Other]\n"
                                     "MapPackagePath=REG_SZ:other\n");

    struct Case
    {
        const char* name;
        long result;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
    };
    // Text keeps its leading and trailing spaces and the backslash, and gains a NUL: 26 chars plus
    // 1 make 27. Value names match without case. %HOME% stays unexpanded: 10 chars plus NUL make
    // 11. 4294967295 is stored as four 0xff bytes. Hex digits in either case become bytes, and an
    // empty REG_BINARY gives no bytes. An odd digit count, a DWORD with trailing letters or an
    // unlisted type name gives ERROR_INVALID_DATA.
    const Case cases[] = {
        {"MapPackagePath", ERROR_SUCCESS, REG_SZ,
         Bytes(std::string(" /srv/maps with spaces \\x \0", 27))},
        {"mappackagepath", ERROR_SUCCESS, REG_SZ,
         Bytes(std::string(" /srv/maps with spaces \\x \0", 27))},
        {"IPCFolder", ERROR_SUCCESS, REG_EXPAND_SZ, Bytes(std::string("%HOME%/ipc\0", 11))},
        {"Count", ERROR_SUCCESS, REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
        {"Geometry", ERROR_SUCCESS, REG_BINARY, {0x01, 0xd9, 0xd0, 0xcb}},
        {"Empty", ERROR_SUCCESS, REG_BINARY, {}},
        {"Broken", ERROR_INVALID_DATA, REG_NONE, {}},
        {"Odd", ERROR_INVALID_DATA, REG_NONE, {}},
        {"Unknown", ERROR_INVALID_DATA, REG_NONE, {}},
        {"Missing", ERROR_FILE_NOT_FOUND, REG_NONE, {}},
    };
    CRegistryKey key;
    // Key names compare without case; a trailing backslash is ignored.
    ASSERT_EQ(ERROR_SUCCESS,
              key.Open(RegistryHive::LocalMachine, "software\\BRANNOC GAMES\\Configuration\\4.1\\",
                       RegistryAccess::Read));
    // A failed query must leave value as REG_NONE with empty data, which the shared type and data
    // checks confirm.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryValue value;
        EXPECT_EQ(c.result, key.QueryValue(c.name, value));
        EXPECT_EQ(c.type, value.type);
        EXPECT_EQ(c.data, value.data);
    }
}

TEST_F(RegistryTest, OpenFindsExplicitAndImpliedKeysOnly)
{
    WriteText(sandbox.MachineFile(), "[A\\B\\C]\nx=REG_DWORD:1\n");
    // Ancestors of a written section exist implicitly, and the empty name opens the hive root. A
    // deeper path, a sibling that only shares a prefix, an absent name and a name containing a
    // newline do not open. The bare 2 and 87 are compared against the returned long as they stand.
    const struct
    {
        const char* key;
        long result;
    } cases[] = {{"A\\B\\C", ERROR_SUCCESS},
                 {"a\\b", ERROR_SUCCESS},
                 {"A", ERROR_SUCCESS},
                 {"", ERROR_SUCCESS},
                 {"A\\B\\C\\D", 2},
                 {"A\\BB", 2},
                 {"B", 2},
                 {"A\\B\\C\nx", 87}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        CRegistryKey key;
        EXPECT_EQ(c.result, key.Open(RegistryHive::LocalMachine, c.key, RegistryAccess::Read));
        // IsOpen has to match the result, so a failed Open leaves the key closed.
        EXPECT_EQ(c.result == ERROR_SUCCESS, key.IsOpen());
    }
    // A hive without a file has only its root.
    CRegistryKey user;
    // No user file was written in this test, so a named key under CurrentUser cannot be found.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              user.Open(RegistryHive::CurrentUser, "A", RegistryAccess::Read));
}

TEST_F(RegistryTest, QueryReportsSizeAndMoreData)
{
    WriteText(sandbox.MachineFile(), std::string("[K]\nText=REG_SZ:abc\nShort=REG_BINARY:0102\n"));
    CRegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(RegistryHive::LocalMachine, "K", RegistryAccess::Read));

    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // With a null buffer the call only reports the type and the size. "abc" needs 4 bytes with its
    // NUL.
    EXPECT_EQ(ERROR_SUCCESS, key.QueryValue("Text", &type, nullptr, &size));
    EXPECT_EQ(REG_SZ, type);
    EXPECT_EQ(4u, size);

    char small[3] = {'x', 'x', 'x'};
    size = sizeof small;
    // 3 bytes are too few. The call returns ERROR_MORE_DATA, sets size to the needed 4 and leaves
    // the buffer untouched.
    EXPECT_EQ(ERROR_MORE_DATA, key.QueryValue("Text", nullptr, small, &size));
    EXPECT_EQ(4u, size);
    EXPECT_EQ('x', small[0]);

    // A shorter value fills only the start of a 32-bit number.
    std::uint32_t number = 0xAAAAAAAA;
    size = sizeof number;
    EXPECT_EQ(ERROR_SUCCESS, key.QueryValue("Short", &type, &number, &size));
    EXPECT_EQ(2u, size);
    // Bytes 01 02 fill the two low-order bytes of the number as laid out here, giving 0xAAAA0201.
    // The upper two bytes keep their fill and size reports the 2 bytes written.
    EXPECT_EQ(0xAAAA0201u, number);

    size = 4;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.QueryValue("None", &type, &number, &size));
    // A default-constructed key was never opened, so the query fails with ERROR_INVALID_HANDLE.
    EXPECT_EQ(ERROR_INVALID_HANDLE, CRegistryKey().QueryValue("Text", &type, &number, &size));
}

TEST_F(RegistryTest, WritesRoundTripAndKeepComments)
{
    WriteText(sandbox.UserFile(), "; my settings\n[SOFTWARE\\App]\n; window\nOld=REG_SZ:x\n"
                                  "; trailing comment\n");
    CRegistryKey key;
    // Create finds the existing section despite the different case, so the writes go into
    // [SOFTWARE\App] without adding a new header.
    ASSERT_EQ(ERROR_SUCCESS, key.Create(RegistryHive::CurrentUser, "Software\\app"));
    const std::vector<std::uint8_t> geometry = {0x01, 0xd9, 0xd0, 0xcb, 0x00, 0xff};
    EXPECT_EQ(ERROR_SUCCESS, key.SetDword("CloseToTray", 5));
    EXPECT_EQ(ERROR_SUCCESS, key.SetString("Language", "de_DE ü"));
    EXPECT_EQ(ERROR_SUCCESS, key.SetString("Path", "%HOME%\\x", REG_EXPAND_SZ));
    EXPECT_EQ(ERROR_SUCCESS, key.SetBinary("Geometry", geometry));
    // OLD matches Old without case, so the existing line is rewritten in place and keeps its
    // original spelling. New names are appended after the key's last value, ahead of the trailing
    // comment.
    EXPECT_EQ(ERROR_SUCCESS, key.SetString("OLD", "y"));
    // Text given without its terminating NUL is stored the same way.
    EXPECT_EQ(ERROR_SUCCESS, key.SetValue("Bare", REG_SZ, "abc", 3));

    // DWORDs are written in decimal, binary data as lowercase hex, and UTF-8 text byte for byte,
    // with both comments kept where they were.
    EXPECT_EQ("; my settings\n[SOFTWARE\\App]\n; window\nOld=REG_SZ:y\n"
              "CloseToTray=REG_DWORD:5\nLanguage=REG_SZ:de_DE ü\nPath=REG_EXPAND_SZ:%HOME%\\x\n"
              "Geometry=REG_BINARY:01d9d0cb00ff\nBare=REG_SZ:abc\n; trailing comment\n",
              ReadText(sandbox.UserFile()));

    CRegistryKey reader;
    ASSERT_EQ(ERROR_SUCCESS,
              reader.Open(RegistryHive::CurrentUser, "SOFTWARE\\App", RegistryAccess::Read));
    RegistryValue value;
    ASSERT_EQ(ERROR_SUCCESS, reader.QueryValue("geometry", value));
    EXPECT_EQ(geometry, value.data);
    ASSERT_EQ(ERROR_SUCCESS, reader.QueryValue("Bare", value));
    EXPECT_EQ("abc", value.Text());
    // Bare was given without a NUL but reads back with one: 3 + 1 = 4 bytes.
    EXPECT_EQ(4u, value.data.size());

    // Deleting under a different case succeeds once and the second call finds nothing. A separate
    // handle on the same key also sees the deletion.
    EXPECT_EQ(ERROR_SUCCESS, key.DeleteValue("language"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, key.DeleteValue("Language"));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, reader.QueryValue("Language", value));
}

TEST_F(RegistryTest, RefusesWhatTheFileCannotHold)
{
    CRegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(RegistryHive::CurrentUser, "K"));
    // The file as it stands after Create is captured, so each refused write can be shown to leave
    // it unchanged.
    const std::string before = ReadText(sandbox.UserFile());
    // Data may not hold line breaks or an inner NUL. Names may not contain '=', begin with '[' or
    // begin with a space. A DWORD given 3 bytes is refused, and so is type 7.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, key.SetString("Name", "two\nlines"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, key.SetString("Name", "cr\r"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, key.SetValue("Name", REG_SZ, "a\0b", 3));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, key.SetString("a=b", "x"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, key.SetString("[x", "x"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, key.SetString(" padded", "x"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, key.SetValue("Name", REG_DWORD, "abc", 3));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, key.SetValue("Name", 7, "abc", 3));
    EXPECT_EQ(before, ReadText(sandbox.UserFile()));

    CRegistryKey readOnly;
    ASSERT_EQ(ERROR_SUCCESS, readOnly.Open(RegistryHive::CurrentUser, "K", RegistryAccess::Read));
    // Access is checked per handle, so a key opened for Read refuses writes with
    // ERROR_ACCESS_DENIED even though the hive itself is writable.
    EXPECT_EQ(ERROR_ACCESS_DENIED, readOnly.SetDword("Name", 1));
}

TEST_F(RegistryTest, DeleteTreeRemovesKeyAndSubkeysOnly)
{
    WriteText(sandbox.UserFile(), "[App]\nA=REG_DWORD:1\n\n[App\\UploadHosts\\1]\nurl=REG_SZ:u\n"
                                  "[App\\UploadHosts\\1\\Deep]\n[App\\UploadHostsX]\n"
                                  "B=REG_DWORD:2\n");
    CRegistryKey host;
    ASSERT_EQ(ERROR_SUCCESS, host.Open(RegistryHive::CurrentUser, "App\\UploadHosts\\1",
                                       RegistryAccess::ReadWrite));

    // Deletion ignores case and removes the key and every section below it, but not
    // App\UploadHostsX, which only shares a text prefix. The blank line before the removed
    // sections stays.
    EXPECT_EQ(ERROR_SUCCESS, DeleteRegistryTree(RegistryHive::CurrentUser, "app\\uploadhosts"));
    EXPECT_EQ("[App]\nA=REG_DWORD:1\n\n[App\\UploadHostsX]\nB=REG_DWORD:2\n",
              ReadText(sandbox.UserFile()));
    // A second delete finds nothing, and the path "\" is refused instead of clearing the hive.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              DeleteRegistryTree(RegistryHive::CurrentUser, "App\\UploadHosts"));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, DeleteRegistryTree(RegistryHive::CurrentUser, "\\"));

    // A key deleted behind an open handle.
    RegistryValue value;
    // The open handle reports ERROR_KEY_DELETED for reads and writes until Create reopens the key.
    // Create appends the section again at the end of the file.
    EXPECT_EQ(ERROR_KEY_DELETED, host.QueryValue("url", value));
    EXPECT_EQ(ERROR_KEY_DELETED, host.SetString("url", "v"));
    EXPECT_EQ(ERROR_SUCCESS, host.Create(RegistryHive::CurrentUser, "App\\UploadHosts\\1"));
    EXPECT_EQ(ERROR_SUCCESS, host.SetString("url", "v"));
    EXPECT_EQ("[App]\nA=REG_DWORD:1\n\n[App\\UploadHostsX]\nB=REG_DWORD:2\n\n"
              "[App\\UploadHosts\\1]\nurl=REG_SZ:v\n",
              ReadText(sandbox.UserFile()));
}

TEST_F(RegistryTest, HiveFilesFollowTheEnvironment)
{
    ScratchFolder home;
    // The sandbox variables are removed so the default lookup applies. HOME points at a scratch
    // folder, so no real user file is touched.
    ScopedEnvironment noUser("HV_REGISTRY_HKCU", std::nullopt);
    ScopedEnvironment noMachine("HV_REGISTRY_HKLM", std::nullopt);
    ScopedEnvironment homeVariable("HOME", home.path().string());
    {
        ScopedEnvironment config("XDG_CONFIG_HOME", std::nullopt);
        // Without XDG_CONFIG_HOME the user hive lives under HOME/.config. With it set, the hive
        // lives under that folder. The machine hive path depends on neither.
        EXPECT_EQ(home.path() / ".config/harrowvane/registry-user.ini",
                  RegistryHiveFile(RegistryHive::CurrentUser));
    }
    ScopedEnvironment config("XDG_CONFIG_HOME", (home.path() / "cfg").string());
    EXPECT_EQ(home.path() / "cfg/harrowvane/registry-user.ini",
              RegistryHiveFile(RegistryHive::CurrentUser));
    EXPECT_EQ("/etc/harrowvane/registry-machine.ini",
              RegistryHiveFile(RegistryHive::LocalMachine).string());

    // The first write creates the folders; the user's file is private.
    CRegistryKey key;
    // The write goes to the scratch HOME, so Create has to make the missing folders. The file
    // holding a password must be readable and writable only by its owner, mode 0600.
    ASSERT_EQ(ERROR_SUCCESS, key.Create(RegistryHive::CurrentUser, "App"));
    ASSERT_EQ(ERROR_SUCCESS, key.SetString("password", "secret"));
    struct stat status
    {
    };
    ASSERT_EQ(0, ::stat(RegistryHiveFile(RegistryHive::CurrentUser).c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 0777);
}

TEST_F(RegistryTest, WritesThroughALinkedHiveFile)
{
    const auto target = sandbox.Folder() / "real.ini";
    WriteText(target, "[K]\n");
    // The user hive path becomes a symlink. A write must change the file it points to and leave
    // the link itself in place.
    boost::filesystem::create_symlink(target, sandbox.UserFile());
    CRegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(RegistryHive::CurrentUser, "K", RegistryAccess::ReadWrite));
    ASSERT_EQ(ERROR_SUCCESS, key.SetDword("Flag", 1));
    EXPECT_TRUE(boost::filesystem::is_symlink(sandbox.UserFile()));
    EXPECT_EQ("[K]\nFlag=REG_DWORD:1\n", ReadText(target));
}

// Writers in separate processes change the file at the same time while this process reads
// it: no reader sees a partial file and no writer loses another's change.
TEST_F(RegistryTest, ConcurrentWritersAndReader)
{
    CRegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Create(RegistryHive::LocalMachine, kConfigKey));
    // This value is set before forking. Every later read by the parent must return it unchanged,
    // so a read that fails or differs counts as seeing a partial file.
    ASSERT_EQ(ERROR_SUCCESS, key.SetString("MapPackagePath", "/srv/maps"));

    constexpr int kWriters = 4;
    constexpr int kValues = 25;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        // Each child opens its own handle and writes 25 distinct DWORDs. It leaves with _exit, so
        // no static destructors or exit handlers run in the child, and exits with status 1 if any
        // step failed.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            CRegistryKey own;
            // The comparison's bool converts to 0 or 1, which starts the failure count.
            int failures = own.Open(RegistryHive::LocalMachine, kConfigKey,
                                    RegistryAccess::ReadWrite) != ERROR_SUCCESS;
            for (int i = 0; i < kValues; ++i) {
                const std::string name = "W" + std::to_string(writer) + "_" + std::to_string(i);
                failures += own.SetDword(name, static_cast<std::uint32_t>(i)) != ERROR_SUCCESS;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    int reads = 0;
    int badReads = 0;
    int running = kWriters;
    // The parent keeps reading while any child runs and reaps each finished child without
    // blocking. The loop ends once all 4 writers have exited with status 0.
    while (running > 0) {
        RegistryValue value;
        badReads +=
            key.QueryValue("MapPackagePath", value) != ERROR_SUCCESS || value.Text() != "/srv/maps";
        ++reads;
        int status = 0;
        while (::waitpid(-1, &status, WNOHANG) > 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            --running;
        }
    }
    EXPECT_EQ(0, badReads) << "of " << reads;
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int i = 0; i < kValues; ++i) {
            std::uint32_t number = 0;
            std::uint32_t size = sizeof number;
            // The names are written as W… and read back as w…, so these lookups also check
            // case-insensitive names. All 4 × 25 = 100 values must be present, which shows no
            // writer lost another's change.
            const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
            ASSERT_EQ(ERROR_SUCCESS, key.QueryValue(name, nullptr, &number, &size)) << name;
            EXPECT_EQ(static_cast<std::uint32_t>(i), number);
        }
    }
    // No temporary file is left behind.
    int files = 0;
    for (const auto& entry : boost::filesystem::directory_iterator(sandbox.Folder())) {
        // The lock file is ignored, so only machine.ini may remain. Any temporary file left by a
        // writer raises the count above 1.
        files += entry.path().filename() != "machine.ini.lock";
    }
    EXPECT_EQ(1, files);
}

} // namespace
