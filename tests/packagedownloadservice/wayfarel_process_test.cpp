// The real service program, end to end: registry file, IPC folder, configuration, logs and
// a notify socket of the test's own; controls through signals; a request over the real queue.
#include <csignal>
#include <fstream>
#include <sstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"
#include "tests/packagedownloadservice/mq_testclient.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/notify_socket.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

// True once the service program (not the forked test process before exec) has blocked
// SIGTERM, i.e. its main has begun.
bool BlocksTerm(pid_t pid)
{
    boost::system::error_code error;
    const auto program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error || program.filename() != "Wayfarel") {
        return false;
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
            const auto mask = std::stoull(line.substr(7), nullptr, 16);
            return mask & (1ull << (SIGTERM - 1));
        }
    }
    return false;
}

class WayfarelProcess : public testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* folder : {"maps", "ipc", "config", "logs", "tmp", "jobs"}) {
            fs::create_directories(m_Root.path() / folder);
        }
        WriteFileText(m_Root.path() / "registry-machine.ini",
                      "[SOFTWARE\\Brannoc Games\\Configuration\\4.1]\n"
                      "MapPackagePath=REG_SZ:" +
                          (m_Root.path() / "maps").string() +
                          "\n"
                          "IPCFolder=REG_SZ:" +
                          (m_Root.path() / "ipc").string() + "\n");
        WriteFileText(m_Root.path() / "config" / "config.xml",
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration version=\"1\">\n"
                      "<servers><server><url>dummy://localhost</url></server></servers>\n"
                      "<directories><tempfolder>" +
                          (m_Root.path() / "tmp").string() + "</tempfolder><persistedjobsfolder>" +
                          (m_Root.path() / "jobs").string() +
                          "/</persistedjobsfolder></directories>\n</configuration>\n");
    }

    std::unique_ptr<ChildProcess> Start(NotifySocket& notify)
    {
        return std::make_unique<ChildProcess>(
            HV_BINARY_DIR "/packagedownloadservice/Wayfarel",
            std::vector<std::string>{"--configpath", (m_Root.path() / "config").string(),
                                     "--logpath", (m_Root.path() / "logs").string(), "--loglevel",
                                     "trace"},
            std::vector<std::pair<std::string, std::string>>{
                {"HV_REGISTRY_HKLM", (m_Root.path() / "registry-machine.ini").string()},
                {"NOTIFY_SOCKET", notify.path()}},
            (m_Root.path() / "output.txt").string());
    }

    std::string Log() const { return ReadFileText(m_Root.path() / "logs" / "serviceLog.txt"); }

    ScratchFolder m_Root;
};

} // namespace

TEST_F(WayfarelProcess, RunsPausesContinuesAnswersAndStops)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = Start(notify);
    ASSERT_TRUE(notify.WaitFor("READY=1", 20s)) << ReadFileText(m_Root.path() / "output.txt");

    service->Signal(SIGUSR1);
    ASSERT_TRUE(notify.WaitFor("STATUS=paused", 10s));
    service->Signal(SIGUSR2);
    ASSERT_TRUE(notify.WaitFor("STATUS=running", 10s, 2));

    // The message-queue server starts once the executive has read its configuration.
    hv::platform::SetIPCFolder((m_Root.path() / "ipc").wstring());
    ASSERT_TRUE(WaitUntil(
        [&] { return fs::exists(m_Root.path() / "ipc" / DAZodOravazore::kServerQueueName); }, 20s));
    TestClient client(DAZodOravazore::FormatClientQueueName(::getpid()));
    client.Send(client.Request(DAZodOravazore::ServerMessageType::QueryServerVersion, 20));
    const auto reply = client.Receive(10000);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->size(), sizeof(DAZodOravazore::ServerVersionClientMessage));
    DAZodOravazore::ServerVersionClientMessage version;
    std::memcpy(&version, reply->data(), sizeof version);
    EXPECT_EQ(DAZodOravazore::DecodeText(version.version, 80), L"Version 45");

    service->Signal(SIGTERM);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1", 30s));
    EXPECT_EQ(service->Wait(60s), std::optional<int>(0));

    const std::string log = Log();
    std::size_t position = 0;
    for (const char* step : {"WinMain", "onStart", "onPause", "onContinue", "onStop"}) {
        const auto found = log.find(step, position);
        EXPECT_NE(found, std::string::npos) << step << " missing or out of order in\n" << log;
        position = found == std::string::npos ? position : found;
    }
}

TEST_F(WayfarelProcess, StopRightAfterStartEndsCleanly)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = Start(notify);
    ASSERT_TRUE(WaitUntil([&] { return BlocksTerm(service->pid()); }, 20s));
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(60s), std::optional<int>(0))
        << ReadFileText(m_Root.path() / "output.txt");
}
