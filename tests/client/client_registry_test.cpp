// The application's registry functions on scratch hive files.
#include <cstdlib>
#include <fstream>
#include <string>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "client/registryfunctions.h"
#include "platform/registry.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;
namespace reg = hv::platform;

namespace {

// The user-hive key that the application functions work on.
const char* const kKey = "SOFTWARE\\Brannoc Games\\Tallyrook";
// The machine-hive key under which the folder tests plant their values.
const char* const kMachineKey = "SOFTWARE\\Brannoc Games\\Configuration\\4.1\\";

class ClientRegistry : public ::testing::Test
{
protected:
    // Points both hive variables at files in this test's own scratch folder, so every test starts
    // from empty hives. TearDown removes the variables so nothing later inherits the files.
    void SetUp() override
    {
        ::setenv("HV_REGISTRY_HKCU", (m_Folder.path() / "user.ini").c_str(), 1);
        ::setenv("HV_REGISTRY_HKLM", (m_Folder.path() / "machine.ini").c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("HV_REGISTRY_HKCU");
        ::unsetenv("HV_REGISTRY_HKLM");
    }

    // Opening for reading only reports success or failure and creates nothing.
    static bool KeyExists(reg::RegistryHive hive, const char* subKey)
    {
        reg::CRegistryKey key;
        return key.Open(hive, subKey, reg::RegistryAccess::Read) == reg::ERROR_SUCCESS;
    }

    // Writes raw bytes of any type straight through the platform layer, so a test can plant values
    // that the functions under test would never write.
    static void Store(reg::RegistryHive hive, const char* subKey, const std::string& name,
                      std::uint32_t type, const std::string& bytes)
    {
        reg::CRegistryKey key;
        ASSERT_EQ(key.Create(hive, subKey), reg::ERROR_SUCCESS);
        ASSERT_EQ(key.SetValue(name, type, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                  reg::ERROR_SUCCESS);
    }

    ScratchFolder m_Folder;
};

} // namespace

// Reading from a missing key creates the key and returns true with the flag cleared. Once the key
// exists, the missing value returns false, again clearing the flag.
TEST_F(ClientRegistry, ReadBoolCreatesAMissingKeyThenReportsTheMissingValue)
{
    bool flag = true;
    EXPECT_TRUE(ReadRegistryBool(kKey, "CloseToTray", flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(KeyExists(reg::RegistryHive::CurrentUser, kKey));

    flag = true;
    EXPECT_FALSE(ReadRegistryBool(kKey, "CloseToTray", flag));
    EXPECT_FALSE(flag);
}

// A value of any type is read as a number of at most four bytes, non-zero meaning true. Five bytes
// fail and clear the flag.
TEST_F(ClientRegistry, ReadBoolTakesUpToFourBytesOfAnyType)
{
    const struct
    {
        std::uint32_t type;
        std::string bytes;
        bool ok;
        bool value;
    } cases[] = {
        {reg::REG_DWORD, std::string("\x05\0\0\0", 4), true, true},
        {reg::REG_DWORD, std::string(4, '\0'), true, false},
        {reg::REG_SZ, std::string("abc", 3), true, true}, // four bytes with its NUL
        {reg::REG_BINARY, std::string("\x01", 1), true, true},
        {reg::REG_BINARY, std::string("\x00\x00\x00\x00\x01", 5), false, false},
    };
    for (const auto& c : cases) {
        Store(reg::RegistryHive::CurrentUser, kKey, "Flag", c.type, c.bytes);
        // The flag starts opposite to the expected value, so each case proves it was written.
        bool flag = !c.value;
        EXPECT_EQ(ReadRegistryBool(kKey, "Flag", flag), c.ok) << c.type << " " << c.bytes.size();
        EXPECT_EQ(flag, c.value) << c.type << " " << c.bytes.size();
    }
}

// Whatever the type, the text ends at the first NUL or at the end of the stored bytes.
TEST_F(ClientRegistry, ReadStringUpToTheFirstNulOrTheWholeValue)
{
    const struct
    {
        std::uint32_t type;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {reg::REG_SZ, "abc", "abc"},
        {reg::REG_BINARY, "abc", "abc"}, // three bytes without a NUL
        {reg::REG_BINARY, std::string("ab\0cd", 5), "ab"},
        {reg::REG_SZ, "", ""},
        {reg::REG_SZ, "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    for (const auto& c : cases) {
        Store(reg::RegistryHive::CurrentUser, kKey, "Text", c.type, c.bytes);
        // Starting from "old" proves that each read replaces the text.
        std::string text = "old";
        EXPECT_TRUE(ReadRegistryString(kKey, "Text", text)) << c.expected;
        EXPECT_EQ(text, c.expected);
    }

    std::string text = "old";
    // A missing value returns false and empties the text.
    EXPECT_FALSE(ReadRegistryString(kKey, "Missing", text));
    EXPECT_EQ(text, "");
    const std::string newKey = std::string(kKey) + "\\UploadHosts\\1";
    text = "old";
    // A missing key is created, and the read returns true with empty text.
    EXPECT_TRUE(ReadRegistryString(newKey.c_str(), "url", text));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(KeyExists(reg::RegistryHive::CurrentUser, newKey.c_str()));
}

TEST_F(ClientRegistry, WritesNeedAnExistingKeyAndRoundTrip)
{
    // Writes fail while the key is missing, and they create neither the key nor any parent.
    EXPECT_FALSE(WriteRegistryBool(kKey, "Flag", true));
    EXPECT_FALSE(WriteRegistryString(kKey, "Text", "abc"));
    EXPECT_FALSE(KeyExists(reg::RegistryHive::CurrentUser, kKey));
    EXPECT_FALSE(fs::exists(m_Folder.path() / "user.ini") &&
                 KeyExists(reg::RegistryHive::CurrentUser, "SOFTWARE"));

    bool flag = true;
    std::string text = "old";
    // A null key path fails everywhere and still resets the outputs: the flag to false and the
    // text to empty.
    EXPECT_FALSE(CreateRegistryKey(nullptr));
    EXPECT_FALSE(WriteRegistryBool(nullptr, "Flag", true));
    EXPECT_FALSE(ReadRegistryBool(nullptr, "Flag", flag));
    EXPECT_FALSE(ReadRegistryString(nullptr, "Text", text));
    EXPECT_FALSE(flag);
    EXPECT_EQ(text, "");

    ASSERT_TRUE(CreateRegistryKey(kKey));
    EXPECT_TRUE(WriteRegistryBool(kKey, "Flag", true));
    EXPECT_TRUE(WriteRegistryString(kKey, "Text", "a\\b c"));
    // The file holds one line per value: a line break cannot be stored.
    EXPECT_FALSE(WriteRegistryString(kKey, "Broken", "a\nb"));
    EXPECT_TRUE(ReadRegistryBool(kKey, "Flag", flag));
    EXPECT_TRUE(flag);
    EXPECT_TRUE(ReadRegistryString(kKey, "Text", text));
    EXPECT_EQ(text, "a\\b c");

    reg::CRegistryKey key;
    ASSERT_EQ(key.Open(reg::RegistryHive::CurrentUser, kKey, reg::RegistryAccess::Read),
              reg::ERROR_SUCCESS);
    reg::RegistryValue value;
    // The bool is stored as REG_DWORD and the string as REG_SZ.
    ASSERT_EQ(key.QueryValue("Flag", value), reg::ERROR_SUCCESS);
    EXPECT_EQ(value.type, reg::REG_DWORD);
    ASSERT_EQ(key.QueryValue("Text", value), reg::ERROR_SUCCESS);
    EXPECT_EQ(value.type, reg::REG_SZ);

    // Writing again replaces the value.
    EXPECT_TRUE(WriteRegistryBool(kKey, "Flag", false));
    EXPECT_TRUE(ReadRegistryBool(kKey, "Flag", flag));
    EXPECT_FALSE(flag);
}

// Deleting a tree removes its subkeys and their values but leaves the parent. Deleting it again,
// once it is gone, still returns true.
TEST_F(ClientRegistry, DeleteKeyTreeRemovesValuesAndSubkeys)
{
    const std::string hosts = std::string(kKey) + "\\UploadHosts";
    const std::string host = hosts + "\\1";
    ASSERT_TRUE(CreateRegistryKey(kKey));
    ASSERT_TRUE(CreateRegistryKey(host.c_str()));
    ASSERT_TRUE(WriteRegistryString(host.c_str(), "url", "ftp://x"));
    EXPECT_TRUE(DeleteRegistryKeyTree(hosts.c_str()));
    EXPECT_FALSE(KeyExists(reg::RegistryHive::CurrentUser, host.c_str()));
    EXPECT_TRUE(KeyExists(reg::RegistryHive::CurrentUser, kKey));
    EXPECT_TRUE(DeleteRegistryKeyTree(hosts.c_str()));
}

// A value is returned only when it names an existing folder. REG_EXPAND_SZ has its variables
// expanded and REG_SZ is taken literally. A file, a missing path, binary data or an empty text all
// give an empty result.
TEST_F(ClientRegistry, ReadFolderAcceptsOnlyExistingFolders)
{
    const fs::path folder = m_Folder.path() / "ipc dir";
    fs::create_directories(folder);
    const fs::path file = m_Folder.path() / "file";
    std::ofstream(file.string()) << "x";
    ::setenv("HV_CLIENT_TEST_IPC", folder.c_str(), 1);

    const struct
    {
        std::uint32_t type;
        std::string text;
        std::wstring expected;
    } cases[] = {
        {reg::REG_SZ, folder.string(), folder.wstring()},
        {reg::REG_EXPAND_SZ, "%HV_CLIENT_TEST_IPC%", folder.wstring()},
        {reg::REG_SZ, "%HV_CLIENT_TEST_IPC%", L""}, // not expanded
        {reg::REG_SZ, file.string(), L""},
        {reg::REG_SZ, (m_Folder.path() / "missing").string(), L""},
        {reg::REG_BINARY, folder.string(), L""},
        {reg::REG_SZ, "", L""},
    };
    for (const auto& c : cases) {
        Store(reg::RegistryHive::LocalMachine, kMachineKey, "IPCFolder", c.type, c.text);
        EXPECT_EQ(ReadRegistryFolder(kMachineKey, "IPCFolder"), c.expected) << c.text;
    }
    // A missing value or a missing key also gives an empty result.
    EXPECT_EQ(ReadRegistryFolder(kMachineKey, "Missing"), L"");
    EXPECT_EQ(ReadRegistryFolder("SOFTWARE\\Nothing", "IPCFolder"), L"");
    // The application writes to its own hive only: the machine hive is not touched.
    EXPECT_FALSE(KeyExists(reg::RegistryHive::CurrentUser, kMachineKey));
    ::unsetenv("HV_CLIENT_TEST_IPC");
}

// A usable folder value is returned as it is. Without one, the temporary folder named by TMPDIR is
// used, and a TMPDIR naming no folder makes the call throw.
TEST_F(ClientRegistry, ReadFolderOrTempFallsBackToTheTemporaryFolder)
{
    const fs::path folder = m_Folder.path() / "ipc";
    fs::create_directories(folder);
    Store(reg::RegistryHive::LocalMachine, kMachineKey, "IPCFolder", reg::REG_SZ, folder.string());
    EXPECT_EQ(ReadRegistryFolderOrTemp(kMachineKey, "IPCFolder"), folder.wstring());

    // TMPDIR is saved so it can be restored after the test changes it; an empty saved value is
    // restored by unsetting the variable.
    const std::string previous = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", m_Folder.path().c_str(), 1);
    EXPECT_EQ(ReadRegistryFolderOrTemp(kMachineKey, "Missing"), m_Folder.path().wstring());
    ::setenv("TMPDIR", (m_Folder.path() / "gone").c_str(), 1);
    EXPECT_THROW(ReadRegistryFolderOrTemp(kMachineKey, "Missing"), fs::filesystem_error);
    if (previous.empty()) {
        ::unsetenv("TMPDIR");
    } else {
        ::setenv("TMPDIR", previous.c_str(), 1);
    }
}
