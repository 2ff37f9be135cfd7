// Memory of the real service program across transfers: three batches of simulated downloads
// (a "dummy://" server that finds every package) requested by one client, with the resident
// set size of the service at idle and after each batch, once the service runs no more threads
// than at idle, with no other request. The growth from the first batch to the third is what
// finished transfers leave behind.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <boost/uuid/random_generator.hpp>

#include "bench/serviceprocess.h"
#include "common/system/temporaryfolder.h"
#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"
#include "platform/platform_init.h"
#include "tests/packagedownloadservice/mq_testclient.h"

using namespace DAZodOravazore;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBatches = 3;
constexpr int kDefaultDownloads = 1000;
// A batch is over once every result came, or nothing came for this long (a result that
// found the client's queue full is lost).
constexpr auto kQuiet = std::chrono::seconds(15);

// A number field of the process's status in /proc ("VmRSS" in KiB, "Threads").
long StatusField(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

// Waits until the service runs no more threads than when it was idle (its finished jobs were
// deleted) and its resident set size (returned) holds steady.
long SettledResidentKiB(pid_t pid, long idleThreads)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (StatusField(pid, "Threads") > idleThreads && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Jobs are deleted a second after their threads ended, and their memory handed back
    // then: wait for that, then for a steady value.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long resident = StatusField(pid, "VmRSS");
    for (int sample = 0; sample < 20; ++sample) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const long next = StatusField(pid, "VmRSS");
        if (std::labs(next - resident) < 256) {
            return next;
        }
        resident = next;
    }
    return resident;
}

// Takes every reply off the client's queue at once, so that results find room, and counts
// the download results.
class ResultCounter
{
public:
    explicit ResultCounter(TestClient& client) : m_Client(client), m_Thread([this] { Run(); }) {}
    ~ResultCounter()
    {
        m_Stop = true;
        m_Thread.join();
    }
    int Results() const { return m_Results; }
    Clock::time_point LastReply() const { return Clock::time_point(Clock::duration(m_Last)); }

private:
    void Run()
    {
        while (!m_Stop) {
            if (const auto reply = m_Client.Receive(50)) {
                m_Last = Clock::now().time_since_epoch().count();
                if (reply->size() > 4 &&
                    (*reply)[4] == static_cast<std::uint8_t>(ClientMessageType::DownloadFinished)) {
                    ++m_Results;
                }
            }
        }
    }

    TestClient& m_Client;
    std::atomic<bool> m_Stop{false};
    std::atomic<int> m_Results{0};
    std::atomic<Clock::rep> m_Last{Clock::now().time_since_epoch().count()};
    std::thread m_Thread;
};

// Requests `count` downloads of new packages and waits for their results.
int RunBatch(TestClient& client, const ResultCounter& counter, int count)
{
    const int before = counter.Results();
    boost::uuids::random_generator random;
    for (int i = 0; i < count; ++i) {
        // A download request names the package after its header and no server.
        Bytes request = client.Request(ServerMessageType::DownloadPackage,
                                       sizeof(DownloadPackageServerMessage));
        const boost::uuids::uuid uid = random();
        std::memcpy(request.data() + offsetof(DownloadPackageServerMessage, packageUid), uid.data,
                    sizeof uid.data);
        client.Send(request);
    }
    const auto started = Clock::now();
    const auto quietSince = [&] { return std::max(started, counter.LastReply()); };
    while (counter.Results() - before < count && Clock::now() - quietSince() < kQuiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return counter.Results() - before;
}

} // namespace

int main(int argc, char** argv)
{
    PlatformInit();
    const int downloads = argc > 1 ? std::atoi(argv[1]) : kDefaultDownloads;
    const CTemporaryFolder folder("hv-memory-bench-%%%%-%%%%");
    ServiceProcess service(folder.path(), "<url>dummy://localhost</url>"
                                          "<forcePresent>true</forcePresent>");
    hv::platform::SetIPCFolder((folder.path() / "ipc").wstring());
    if (!service.WaitForQueue()) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    TestClient client("HV_88888888");
    ResultCounter counter(client);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long idleThreads = StatusField(service.Pid(), "Threads");
    const long idle = StatusField(service.Pid(), "VmRSS");
    std::printf("idle: %ld KiB, %ld threads\n", idle, idleThreads);
    long first = 0;
    long last = 0;
    for (int batch = 1; batch <= kBatches; ++batch) {
        const auto started = Clock::now();
        const int results = RunBatch(client, counter, downloads);
        last = SettledResidentKiB(service.Pid(), idleThreads);
        first = batch == 1 ? last : first;
        std::printf("batch %d: %d of %d results in %.1f s, resident %ld KiB\n", batch, results,
                    downloads, std::chrono::duration<double>(Clock::now() - started).count(), last);
        std::fflush(stdout);
    }
    std::printf("growth from batch 1 to batch %d: %ld KiB (%.1f KiB per download)\n", kBatches,
                last - first, static_cast<double>(last - first) / ((kBatches - 1) * downloads));
    return 0;
}
