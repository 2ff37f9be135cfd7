// The application's IPC folder as it is set before the entry point: the registry's folder,
// else the temporary folder, else (nothing can be determined) an empty folder.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "platform/ipc_folder.h"
#include "tests/support/scratch_folder.h"

namespace {

const char* const kExpectedVariable = "HV_CLIENT_EXPECTED_IPC_FOLDER";

// Runs this test program again, only the child test below, with the environment changed.
int RunChild(const std::vector<std::pair<std::string, std::string>>& environment)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::unsetenv("HV_REGISTRY_HKLM");
        for (const auto& variable : environment) {
            ::setenv(variable.first.c_str(), variable.second.c_str(), 1);
        }
        ::execl("/proc/self/exe", "client_tests", "--gtest_filter=ClientDefaultIPCFolder.Child",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return status;
}

} // namespace

TEST(ClientDefaultIPCFolder, Child)
{
    const char* expected = std::getenv(kExpectedVariable);
    if (expected == nullptr) {
        GTEST_SKIP() << "runs as a child of the tests below";
    }
    EXPECT_EQ(WideToNarrow(hv::platform::GetIPCFolder()), expected);
}

TEST(ClientDefaultIPCFolder, RegistryTemporaryOrEmpty)
{
    ScratchFolder scratch;
    const boost::filesystem::path ipc = scratch.path() / "ipc";
    boost::filesystem::create_directories(ipc);
    const boost::filesystem::path machine = scratch.path() / "machine.ini";
    std::ofstream(machine.string()) << "[SOFTWARE\\Brannoc Games\\Configuration\\4.1]\n"
                                    << "IPCFolder=REG_SZ:" << ipc.string() << "\n";
    const std::string missing = (scratch.path() / "missing").string();

    EXPECT_EQ(RunChild({{"HV_REGISTRY_HKLM", machine.string()},
                        {"TMPDIR", missing},
                        {kExpectedVariable, ipc.string()}}),
              0);
    EXPECT_EQ(RunChild({{"HV_REGISTRY_HKLM", missing},
                        {"TMPDIR", scratch.path().string()},
                        {kExpectedVariable, scratch.path().string()}}),
              0);
    // Neither a configured nor a temporary folder: empty, and the program still starts.
    EXPECT_EQ(
        RunChild({{"HV_REGISTRY_HKLM", missing}, {"TMPDIR", missing}, {kExpectedVariable, ""}}), 0);
}
