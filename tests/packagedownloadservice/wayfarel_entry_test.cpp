// The service program's entry point run in the test's own process, beside a real service
// program: what it leaves behind once it returns.
#include <csignal>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/host/wayfarelmain.h"
#include "packagedownloadservice/protocol/protocol.h"
#include "platform/registry.h"
#include "tests/packagedownloadservice/wayfarel_fixture.h"
#include "tests/platform/registry_sandbox.h"

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

class WayfarelEntry : public WayfarelFixture
{
};

} // namespace

TEST_F(WayfarelEntry, ASecondServiceReturnsWithItsLogHooksUndone)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto first = Start(notify);
    ASSERT_TRUE(
        WaitUntil([&] { return fs::exists(IpcFolder() / DAZodOravazore::kServerQueueName); }, 20s))
        << Output();

    const ScopedEnvironment registry("HV_REGISTRY_HKLM",
                                     (m_Root.path() / "registry-machine.ini").string());
    const std::string logs = (m_Root.path() / "logs2").string();
    const char* const arguments[] = {"Wayfarel", "--logpath", logs.c_str()};
    testing::internal::CaptureStderr();
    const int code = WayfarelMain(3, arguments, [] { return nullptr; });
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, kExitAlreadyRunning);
    EXPECT_NE(said.find("Another service already uses the IPC folder"), std::string::npos) << said;

    // Its logging has ended: a registry warning goes to the error output as it does before
    // any service ran, instead of to the ended service log.
    const fs::path broken = m_Root.path() / "registry-broken.ini";
    WriteFileText(broken, "[SOFTWARE\\Broken\nX=REG_SZ:x\n");
    const ScopedEnvironment brokenRegistry("HV_REGISTRY_HKLM", broken.string());
    testing::internal::CaptureStderr();
    hv::platform::CRegistryKey key;
    key.Open(hv::platform::RegistryHive::LocalMachine, "SOFTWARE\\Broken",
             hv::platform::RegistryAccess::Read);
    const std::string warned = testing::internal::GetCapturedStderr();
    EXPECT_NE(warned.find("Warning: Registry file '" + broken.string() +
                          "' line 1: malformed section header"),
              std::string::npos)
        << warned;

    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait(60s), std::optional<int>(0)) << Output();
}
