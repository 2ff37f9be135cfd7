#include <fstream>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "common/system/systemutils.h"
#include "tests/platform/registry_sandbox.h"

namespace {

TEST(ReadRegistryPath, Table)
{
    RegistrySandbox sandbox;
    const boost::filesystem::path folder = sandbox.Folder() / "ipc";
    const boost::filesystem::path file = sandbox.Folder() / "file.txt";
    boost::filesystem::create_directory(folder);
    std::ofstream(file.string()) << "x";
    ScopedEnvironment variable("HV_TEST_BASE", sandbox.Folder().string());
    ScopedEnvironment unset("HV_TEST_UNSET", std::nullopt);
    std::ofstream(sandbox.MachineFile().string())
        << "[SOFTWARE\\Brannoc Games\\Configuration\\4.1]\n"
        << "Folder=REG_SZ:" << folder.string() << "\n"
        << "File=REG_SZ:" << file.string() << "\n"
        << "Missing=REG_SZ:" << (sandbox.Folder() / "none").string() << "\n"
        << "Expanded=REG_EXPAND_SZ:%HV_TEST_BASE%/ipc\n"
        << "Unexpanded=REG_EXPAND_SZ:%HV_TEST_UNSET%/ipc\n"
        << "Number=REG_DWORD:1\n"
        << "Bytes=REG_BINARY:2f746d70\n"
        << "Empty=REG_SZ:\n"
        << "[SOFTWARE\\Brannoc Games\\Configuration]\n"
        << "Parent=REG_SZ:/tmp\n";

    const struct
    {
        const char* name;
        bool mustBeDirectory;
        boost::filesystem::path expected;
    } cases[] = {
        {"Folder", true, folder},
        {"folder", false, folder},
        {"File", false, file},
        {"File", true, {}},
        {"Missing", false, sandbox.Folder() / "none"},
        {"Missing", true, {}},
        {"Expanded", true, folder},
        {"Unexpanded", false, "%HV_TEST_UNSET%/ipc"},
        {"Unexpanded", true, {}},
        {"Number", false, {}},
        {"Bytes", false, {}},
        {"Empty", false, {}},
        {"Parent", false, {}},
        {"NoSuchValue", false, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, ReadRegistryPath(c.name, c.mustBeDirectory))
            << c.name << " " << c.mustBeDirectory;
    }
}

TEST(ReadRegistryPath, MissingHiveFileGivesEmptyPath)
{
    RegistrySandbox sandbox;
    EXPECT_TRUE(ReadRegistryPath("IPCFolder", false).empty());
}

} // namespace
