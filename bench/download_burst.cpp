// Downloads asked for at once. The real service program with a simulated server (a "dummy://"
// address that finds every package: a 3 s query, then a 20 s transfer) and the project's client
// library, which asks for new packages one request after the other and counts their results.
// One download alone is the baseline; then bursts (160 and 1,000 unless other sizes are given
// on the command line), each in a service of its own, with this program, the service and its
// threads pinned to the same two CPUs throughout. For each burst: the time from the first
// request to the last result, and the service's CPU time per download beyond what it uses
// idle, each with its ratio to the baseline (goals: 160 downloads within 1.3 times one alone,
// CPU per download flat).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/optional.hpp>
#include <boost/uuid/random_generator.hpp>

#include "bench/processcpu.h"
#include "bench/serviceprocess.h"
#include "client/packagedownloadclient.h"
#include "client/packagedownloadexception.h"
#include "common/system/temporaryfolder.h"
#include "platform/ipc_folder.h"
#include "platform/platform_init.h"

using namespace PackageDownload;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCpus = 2;
constexpr int kDefaultBursts[] = {160, 1000};
// A burst is over once every result came, or nothing came for this long.
constexpr auto kQuiet = std::chrono::seconds(60);
constexpr auto kIdleMeasure = std::chrono::seconds(3);

struct BurstFigures
{
    int results = 0;
    int repeated = 0;
    double seconds = 0;
    double cpuPerDownload = 0;
};

// Counts the results of the downloads it asked for, each once.
class BurstClient
{
public:
    BurstClient()
        : m_Client({}, [this](boost::uuids::uuid uid, DownloadResult) { Finished(uid); }, {}, {},
                   {}, {}, {}, {})
    {
        m_Client.Connect();
    }

    // Asks for `count` new packages; returns when every request is in the service's queue.
    void Ask(int count)
    {
        boost::uuids::random_generator random;
        for (int i = 0; i < count; ++i) {
            const boost::uuids::uuid uid = random();
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Asked.insert(uid);
            }
            for (;;) {
                try {
                    m_Client.DownloadPackage(uid, boost::none, boost::none);
                    break;
                } catch (const CPackageDownloadSendTimeOutException&) {
                    // The service's queue stayed full: ask again.
                }
            }
        }
    }
    // Waits until every asked download has its result, or nothing came for a while.
    void WaitForAll()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (m_Finished.size() < m_Asked.size()) {
            if (m_Changed.wait_for(lock, kQuiet) == std::cv_status::timeout &&
                Clock::now() - m_Last >= kQuiet) {
                return;
            }
        }
    }
    int Results()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return static_cast<int>(m_Finished.size());
    }
    int Repeated()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Repeated;
    }
    Clock::time_point Last()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Last;
    }

private:
    void Finished(const boost::uuids::uuid& uid)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Last = Clock::now();
            if (m_Asked.count(uid) != 0 && !m_Finished.insert(uid).second) {
                ++m_Repeated;
            }
        }
        m_Changed.notify_all();
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::set<boost::uuids::uuid> m_Asked;
    std::set<boost::uuids::uuid> m_Finished;
    int m_Repeated = 0;
    Clock::time_point m_Last = Clock::now();
    CPackageDownloadClient m_Client;
};

// One burst of `count` downloads in a service of its own.
BurstFigures RunBurst(const boost::filesystem::path& root, int count)
{
    BurstFigures figures;
    ServiceProcess service(root, "<url>dummy://localhost</url><forcePresent>true</forcePresent>");
    hv::platform::SetIPCFolder((root / "ipc").wstring());
    if (!service.WaitForQueue()) {
        std::fprintf(stderr, "the service did not start\n");
        return figures;
    }
    try {
        BurstClient client;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double idleBefore = bench::CpuSeconds(service.Pid());
        std::this_thread::sleep_for(kIdleMeasure);
        const double idlePerSecond = (bench::CpuSeconds(service.Pid()) - idleBefore) /
                                     std::chrono::duration<double>(kIdleMeasure).count();
        const double cpuBefore = bench::CpuSeconds(service.Pid());
        const auto started = Clock::now();
        client.Ask(count);
        client.WaitForAll();
        figures.results = client.Results();
        figures.repeated = client.Repeated();
        figures.seconds = std::chrono::duration<double>(client.Last() - started).count();
        const double cpu =
            bench::CpuSeconds(service.Pid()) - cpuBefore -
            idlePerSecond * std::chrono::duration<double>(Clock::now() - started).count();
        figures.cpuPerDownload = cpu / count;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "client library: %s\n", e.what());
    }
    return figures;
}

void Print(int count, const BurstFigures& figures, const BurstFigures& baseline)
{
    std::printf("%4d download%s: %d results (%d repeated) in %.1f s, ratio %.2f; service CPU "
                "%.1f ms per download, ratio %.2f\n",
                count, count == 1 ? " " : "s", figures.results, figures.repeated, figures.seconds,
                figures.seconds / baseline.seconds, figures.cpuPerDownload * 1000,
                figures.cpuPerDownload / baseline.cpuPerDownload);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    PlatformInit();
    bench::PinTo(kCpus);
    std::vector<int> bursts;
    for (int i = 1; i < argc; ++i) {
        bursts.push_back(std::atoi(argv[i]));
    }
    if (bursts.empty()) {
        bursts.assign(std::begin(kDefaultBursts), std::end(kDefaultBursts));
    }
    const CTemporaryFolder folder("hv-burst-bench-%%%%-%%%%");
    const BurstFigures baseline = RunBurst(folder.path() / "alone", 1);
    if (baseline.results != 1) {
        std::fprintf(stderr, "the download alone did not end\n");
        return 1;
    }
    Print(1, baseline, baseline);
    for (const int count : bursts) {
        Print(count, RunBurst(folder.path() / std::to_string(count), count), baseline);
    }
    return 0;
}
