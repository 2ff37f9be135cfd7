// The real service program, end to end: registry file, IPC folder, configuration, logs and
// a notify socket of the test's own; controls through signals; a request over the real queue.
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/executive/savedjobsfile.h"
#include "packagedownloadservice/protocol/protocol.h"
#include "packagedownloadservice/records/packageinfo.h"
#include "packagedownloadservice/records/serveraddress.h"
#include "platform/ipc_folder.h"
#include "tests/packagedownloadservice/mq_testclient.h"
#include "tests/packagedownloadservice/savedjobs_text.h"
#include "tests/packagedownloadservice/wayfarel_fixture.h"

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

// True once the service program (not the forked test process before exec) has blocked
// SIGTERM, i.e. its main has begun.
bool BlocksTerm(pid_t pid)
{
    // Any failure to read the link, such as the process having already exited, counts as not yet
    // blocked.
    boost::system::error_code error;
    const auto program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    // Before exec the child still runs the test binary, so only the program name tells the two
    // apart.
    if (error || program.filename() != "Wayfarel") {
        return false;
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The value after "SigBlk:" is a hex mask in which bit n-1 stands for signal n; on Linux
        // SIGTERM is 15, so bit 14 (0x4000) is tested, and stoull skips the tab before the digits.
        if (line.rfind("SigBlk:", 0) == 0) {
            const auto mask = std::stoull(line.substr(7), nullptr, 16);
            return mask & (1ull << (SIGTERM - 1));
        }
    }
    // A status file with no SigBlk line is treated as not blocking.
    return false;
}

class WayfarelProcess : public WayfarelFixture
{
protected:
    // The service has started its message-queue server and answers a version request.
    void ExpectVersionAnswer()
    {
        // This process must resolve queue names in the service's IPC folder before any queue is
        // probed or created.
        hv::platform::SetIPCFolder(IpcFolder().wstring());
        // The server queue appears only after the executive has read its configuration, so
        // readiness alone is not enough.
        ASSERT_TRUE(WaitUntil([] { return TestClient::ServerQueueUsable(); }, 20s)) << Log();
        // The reply queue is named after this test process's pid, so parallel test processes do
        // not share it.
        TestClient client(DAZodOravazore::FormatClientQueueName(::getpid()));
        client.Send(client.Request(DAZodOravazore::ServerMessageType::QueryServerVersion, 20));
        // An empty result means no reply arrived in time.
        const auto reply = client.Receive(10000);
        ASSERT_TRUE(reply) << Log();
        // The size is checked first so the memcpy below never reads past the reply's bytes.
        ASSERT_EQ(reply->size(), sizeof(DAZodOravazore::ServerVersionClientMessage));
        DAZodOravazore::ServerVersionClientMessage version;
        std::memcpy(&version, reply->data(), sizeof version);
        EXPECT_EQ(DAZodOravazore::DecodeText(version.version, 80), L"Version 45");
    }

    void StopService(ChildProcess& service)
    {
        // SIGTERM is the service's stop request; a clean stop must end with exit status 0 within a
        // minute.
        service.Signal(SIGTERM);
        EXPECT_EQ(service.Wait(60s), std::optional<int>(0)) << Log();
    }
};

} // namespace

TEST_F(WayfarelProcess, RunsPausesContinuesAnswersAndStops)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = Start(notify);
    // Signals sent before READY=1 could reach the service before its handlers are in place.
    ASSERT_TRUE(notify.WaitFor("READY=1", 20s)) << ReadFileText(m_Root.path() / "output.txt");

    // SIGUSR1 pauses and SIGUSR2 continues; each step waits for the matching STATUS notification
    // so the log records them in this order.
    service->Signal(SIGUSR1);
    ASSERT_TRUE(notify.WaitFor("STATUS=paused", 10s));
    service->Signal(SIGUSR2);
    ASSERT_TRUE(notify.WaitFor("STATUS=running", 10s, 2));

    // The message-queue server starts once the executive has read its configuration.
    ExpectVersionAnswer();

    service->Signal(SIGTERM);
    EXPECT_TRUE(notify.WaitFor("STOPPING=1", 30s));
    EXPECT_EQ(service->Wait(60s), std::optional<int>(0));

    const std::string log = Log();
    std::size_t position = 0;
    // Each step is searched from where the previous one was found, so the steps must appear in
    // this order; a missing step leaves the position unchanged, so the later steps are still
    // checked.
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
    // Waiting until the service itself blocks SIGTERM keeps the signal from reaching the forked
    // child before exec, where its default action would kill the process instead of running the
    // service's stop path.
    ASSERT_TRUE(WaitUntil([&] { return BlocksTerm(service->pid()); }, 20s));
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(60s), std::optional<int>(0))
        << ReadFileText(m_Root.path() / "output.txt");
}

namespace {

// A saved download as the service writes it.
std::string SavedDownload()
{
    boost::property_tree::wptree root;
    auto& entry = root.add_child(L"Job_0", {});
    entry.put(L"JobType", 2);
    entry.put(L"uid", L"6f1c2d3e-4a5b-4c6d-8e7f-001122334455");
    entry.put(L"maxDownloadSpeed", 0);
    auto& plugin = entry.put_child(L"plugin", {});
    ServerAddress{L"dummy://localhost", {}}.Save(plugin.put_child(L"serverAddress", {}));
    plugin.put(L"remoteAddress", L"dummy://localhost");
    plugin.put(L"forcePresent", false);
    PackageInfo{}.Save(entry.put_child(L"packageInfo", {}));
    return SavedJobsBytes(root);
}

std::string Replaced(std::string bytes, const std::string& from, const std::string& to)
{
    // The archive text is UTF-16LE, so both the search and the replacement are encoded the same
    // way.
    const auto at = bytes.find(Utf16Le(from));
    // A missing pattern fails the test, and the bytes come back unchanged so the service still
    // gets a file.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? bytes : bytes.replace(at, Utf16Le(from).size(), Utf16Le(to));
}

std::string Flipped(std::string bytes, std::size_t eighth)
{
    // Every bit of one byte is inverted, at the given eighth of the length: 800 bytes with eighth
    // 4 gives index 400; eighth must stay below 8 to remain in range.
    bytes[bytes.size() * eighth / 8] ^= '\xFF';
    return bytes;
}

// A tree nested `depth` levels deep, every node with one child "k".
std::string Nested(std::size_t depth)
{
    // After the archive header, each level opens one node with a single child "k" and each level
    // closes with " 0 "; depth 3 adds two " 1 0 1 k" groups and three closing " 0 ".
    std::string text = "22 serialization::archive 18 0 0 1 0 0 0 1 k";
    for (std::size_t level = 1; level < depth; ++level) {
        text += " 1 0 1 k";
    }
    text += " 0 0 0 ";
    for (std::size_t level = 0; level < depth; ++level) {
        text += " 0 ";
    }
    return Utf16Le(text);
}

struct DamagedFile
{
    // The name becomes the test name suffix through the naming lambda of the instantiation.
    const char* name;
    // Captureless lambdas in the instantiation convert to this plain function pointer.
    std::string (*bytes)();
};

class DamagedSavedJobs : public WayfarelProcess, public testing::WithParamInterface<DamagedFile>
{
};

} // namespace

// Whatever a damaged saved jobs file holds, the service starts its message-queue server, and
// a file it could not read is gone, so the next start does not fail the same way.
TEST_P(DamagedSavedJobs, LeaveAServiceThatAnswers)
{
    // The bytes are built inside the test, so an EXPECT failure from Replaced is reported against
    // this case.
    const std::string bytes = GetParam().bytes();
    {
        std::ofstream file(SavedJobs().string(), std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    fs::permissions(SavedJobs(), fs::owner_read | fs::owner_write);
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = Start(notify);
    ASSERT_TRUE(notify.WaitFor("READY=1", 20s)) << ReadFileText(m_Root.path() / "output.txt");
    ExpectVersionAnswer();
    StopService(*service);
    const std::string log = Log();
    // Any unhandled exception logged while loading counts as a failure, whatever the damage was.
    EXPECT_EQ(log.find("ERROR: Exception! "), std::string::npos) << log;
    // The file is required to be gone only when the service reported that it could not read it;
    // damage it read without complaint is not checked here.
    if (log.find("Exception trying to read job archive file") != std::string::npos) {
        EXPECT_FALSE(fs::exists(SavedJobs()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedSavedJobs,
    testing::Values(DamagedFile{"HugeKeyLength",
                                [] {
                                    return Replaced(SavedDownload(), "5 Job_0", "4000000000 Job_0");
                                }},
                    DamagedFile{"HugeValueLength",
                                [] {
                                    return Replaced(SavedDownload(), "17 dummy://localhost",
                                                    "987654321012 dummy://localhost");
                                }},
                    DamagedFile{"HugeCount",
                                [] {
                                    // The enlarged number replaces the root's child count while
                                    // the rest of the header stays the same.
                                    return Replaced(SavedDownload(), "18 0 0 1 0 0 0 5",
                                                    "18 0 0 99999999999 0 0 0 5");
                                }},
                    DamagedFile{"DeepNesting", [] { return Nested(20000); }},
                    DamagedFile{"Truncated",
                                [] {
                                    // Cutting at half the size ends the archive in the middle of a
                                    // record.
                                    const std::string whole = SavedDownload();
                                    return whole.substr(0, whole.size() / 2);
                                }},
                    DamagedFile{"FlippedEarly", [] { return Flipped(SavedDownload(), 1); }},
                    DamagedFile{"FlippedMiddle", [] { return Flipped(SavedDownload(), 4); }},
                    DamagedFile{"FlippedLate", [] { return Flipped(SavedDownload(), 7); }}),
    [](const testing::TestParamInfo<DamagedFile>& info) { return std::string(info.param.name); });

// An unusable system temporary folder costs only what needs it: the configured temporary
// folder takes over and the clients can reach the service.
TEST_F(WayfarelProcess, UnusableSystemTemporaryFolderLeavesAServiceThatAnswers)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    // TMPDIR names a folder that does not exist, so the system temporary folder cannot be used.
    auto service = Start(notify, {{"TMPDIR", (m_Root.path() / "no-such-folder").string()}});
    ASSERT_TRUE(notify.WaitFor("READY=1", 20s)) << ReadFileText(m_Root.path() / "output.txt");
    ExpectVersionAnswer();
    StopService(*service);
    EXPECT_NE(Log().find("No usable system temporary folder"), std::string::npos) << Log();
}

// A malformed section header in the machine registry file is a warning in the service log
// (not on standard error), and the well-formed key above it is still read.
TEST_F(WayfarelProcess, MalformedRegistryHeaderIsAWarningInTheServiceLog)
{
    const fs::path registry = m_Root.path() / "registry-machine.ini";
    // The appended header lacks its closing bracket, and the key under it must be ignored rather
    // than read.
    WriteFileText(registry,
                  ReadFileText(registry) +
                      "[SOFTWARE\\Brannoc Games\\Configuration\\4.1\nIPCFolder=REG_SZ:/x\n");
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = Start(notify);
    ASSERT_TRUE(notify.WaitFor("READY=1", 20s)) << ReadFileText(m_Root.path() / "output.txt");
    ExpectVersionAnswer();
    StopService(*service);
    EXPECT_NE(Log().find("WARN : Registry file '" + registry.string() +
                         "' line 4: malformed section header "
                         "'[SOFTWARE\\Brannoc Games\\Configuration\\4.1'; the values below it "
                         "are ignored"),
              std::string::npos)
        << Log();
    // The service's standard output and error go to output.txt, so the warning must appear only in
    // the service log.
    EXPECT_EQ(ReadFileText(m_Root.path() / "output.txt").find("malformed"), std::string::npos);
}

TEST_F(WayfarelProcess, ASecondServiceOnTheSameIPCFolderSaysSoAndLeavesTheFirstAlone)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto first = Start(notify);
    // The first service's queue file is the one that must survive the second start.
    const fs::path queue = IpcFolder() / DAZodOravazore::kServerQueueName;
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(queue); }, 20s)) << Output();
    const auto firstQueue = fs::last_write_time(queue);
    // The inode and modification time taken here show afterwards whether the file was replaced or
    // written to.
    struct stat before
    {
    };
    ASSERT_EQ(::stat(queue.c_str(), &before), 0);

    NotifySocket secondNotify(m_Root.path() / "notify2.sock");
    // The second service writes to its own output file so its message is not mixed with the first
    // service's output.
    auto second = Start(secondNotify, {}, "output2.txt");
    // Exit status 4 is the one expected when the IPC folder is already in use.
    EXPECT_EQ(second->Wait(20s), std::optional<int>(4));
    EXPECT_NE(Output("output2.txt").find("Another service already uses the IPC folder"),
              std::string::npos);

    struct stat after
    {
    };
    ASSERT_EQ(::stat(queue.c_str(), &after), 0);
    // An unchanged inode means the second service did not remove and recreate the queue file.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fs::last_write_time(queue), firstQueue);
    hv::platform::SetIPCFolder(IpcFolder().wstring());
    TestClient client(DAZodOravazore::FormatClientQueueName(::getpid()));
    // A full request and reply shows the first service still serves on that queue.
    EXPECT_TRUE(client.RoundTrip());
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait(30s), std::optional<int>(0));
}
