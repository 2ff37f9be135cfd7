// Times the upload job, packing included, of a package whose map data does not compress
// (default 200 MiB): to a Windows share against `cp -r` of the package folder, and to the FTP
// test peer against Info-ZIP's `zip -9 -r` followed by `curl -T` of the archive to the same
// peer. Prints both times and their ratios. The share's figures are the best of `--runs` runs
// each (default 3): on a busy machine the time a sync takes varies several-fold from run to
// run. The share lies beside the job's temporary folder, on one file system.
//
//   bench_upload_speed [--size-mib N] [--runs N] [--folder DIR] [--keep] [--share-only]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/system/conversions.h"
#include "common/zip/ziparchive.h"
#include "packagedownloadservice/executive/iexecutive.h"
#include "packagedownloadservice/executive/savedjobscheckpoint.h"
#include "packagedownloadservice/jobs/uploadjob.h"
#include "platform/platform_init.h"
#include "tests/common/maploading_packages.h"

namespace fs = boost::filesystem;
using namespace DAZodOravazore;

namespace {

// The block size of the random fill and the unit of --size-mib.
constexpr std::uint64_t MiB = 1024 * 1024;

// Only what an upload job asks of its executive: the deploy folder is synced as the service
// syncs it, the end is awaited, the rest dropped.
class BenchExecutive : public IExecutive
{
public:
    // Every hook except JobFinished and SyncToDisk does nothing, and the queries report no servers
    // and no present package.
    void Start(std::optional<std::wstring>) override {}
    void Stop() override {}
    void QueryPackage(const boost::uuids::uuid&) override {}
    void DownloadPackage(const boost::uuids::uuid&, const ServerAddress&,
                         const ServerAddress&) override
    {
    }
    void RefreshPackageDirectory() override {}
    void CancelDownload(const boost::uuids::uuid&) override {}
    void PauseAllDownloads() override {}
    void PauseDownload(const boost::uuids::uuid&) override {}
    void ResumeAllDownloads() override {}
    void ResumeDownload(const boost::uuids::uuid&) override {}
    void UploadPackage(const boost::uuids::uuid&, const boost::uuids::uuid&, const std::wstring&,
                       const ServerAddress&) override
    {
    }
    void CancelUpload(const boost::uuids::uuid&) override {}
    void PauseAllUploads() override {}
    void PauseUpload(const boost::uuids::uuid&) override {}
    void ResumeAllUploads() override {}
    void ResumeUpload(const boost::uuids::uuid&) override {}
    void GetStatistics(std::uint64_t&, std::uint64_t&, std::uint64_t&, std::uint64_t&, int&,
                       int&) override
    {
    }
    void GetVersion(std::wstring&) override {}
    void GetConfigurationFilePath(std::wstring&) override {}
    void ReloadConfiguration() override {}
    // Sets the flag under the lock before notifying, so a WaitFinished that has not begun waiting
    // still sees the end.
    void JobFinished(IJob*) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Finished = true;
        m_Changed.notify_all();
    }
    void DownloadProgress(const TransferNotification&) override {}
    void UploadProgress(const TransferNotification&) override {}
    std::vector<ServerAddress> GetServers() override { return {}; }
    bool IsPackagePresent(const boost::uuids::uuid&) override { return false; }
    void GetStatus(int&, bool&) override {}
    bool SyncToDisk(const std::wstring& path) override
    {
        // Any result other than Synced reaches the job as a failed sync.
        return SyncArchiveFile(path) == ArchiveSyncResult::Synced;
    }

    void WaitFinished()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate covers spurious wakeups and a finish that came before the wait; the flag
        // is never reset, so one executive serves one job.
        m_Changed.wait(lock, [this] { return m_Finished; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Finished = false;
};

double Seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Steady clock, so wall-clock adjustments cannot skew a run's time.
template <class Step> double Timed(Step step)
{
    const auto start = std::chrono::steady_clock::now();
    step();
    return Seconds(std::chrono::steady_clock::now() - start);
}

// The shortest time of `runs` runs of `step(run)`.
template <class Step> double BestOf(int runs, Step step)
{
    // The first run sets best; with times 4.0, 2.5 and 3.1 it ends at 2.5. With runs 0 it returns
    // 0.
    double best = 0;
    for (int run = 0; run < runs; ++run) {
        const double seconds = step(run);
        best = run == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

void Run(const std::string& command)
{
    // Any non-zero status ends the benchmark with status 1, so no figure is printed from a failed
    // step.
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// A package whose largest file is filled with random bytes, `size` in all roughly.
fs::path WritePackage(const fs::path& folder, std::uint64_t size)
{
    TestPackage package;
    package.uid = boost::uuids::random_generator()();
    package.name = "Bench";
    package.terrainSize = size;
    // The package is laid out with terrainSize set to size; the largest regular file afterwards is
    // the one rewritten with random bytes.
    WriteTestPackage(folder, package);
    fs::path largest;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        if (fs::is_regular_file(it->path()) &&
            (largest.empty() || fs::file_size(it->path()) > fs::file_size(largest))) {
            largest = it->path();
        }
    }
    // trunc drops the old contents, so the file's size comes only from the blocks written below.
    std::ofstream out(largest.string(), std::ios::binary | std::ios::trunc);
    // A shift-and-xor generator with a fixed seed: the bytes defeat compression yet are the same
    // on every run.
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    std::vector<std::uint64_t> block(MiB / sizeof(std::uint64_t));
    // Whole MiB blocks only, so the size is rounded up: 1.5 MiB asked gives writes at 0 and 1, 2
    // MiB in all.
    for (std::uint64_t written = 0; written < size; written += MiB) {
        for (auto& value : block) {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            value = state * 2685821657736338717ull;
        }
        out.write(reinterpret_cast<const char*>(block.data()), MiB);
    }
    return folder;
}

// Runs one upload job of `package` to `server` and returns its time, packing included.
double TimeUpload(const fs::path& package, const fs::path& temporary, const ServerAddress& server)
{
    // A nil job uid; the executive's WaitFinished is how the timing learns the end.
    BenchExecutive executive;
    CUploadJob job(boost::uuids::uuid{}, &executive);
    fs::create_directories(temporary);
    job.SetTemporaryFolder(temporary.wstring());
    job.SetNotificationUID(boost::uuids::random_generator()());
    job.SetServer(server);
    job.SetPackageFolder(package.wstring());
    // The span covers Start through the JobFinished notice, so packing and transfer both count;
    // Stop and the result check lie outside it.
    const double seconds = Timed([&] {
        job.Start();
        executive.WaitFinished();
    });
    job.Stop();
    // A failed upload ends the program instead of yielding a time that measured nothing.
    if (job.GetResult() != JobResult::Success) {
        std::fprintf(stderr, "upload failed with result code %d\n", job.GetResultCode());
        std::exit(1);
    }
    return seconds;
}

// The FTP test peer on an ephemeral port; stopped with the object.
class FtpPeerProcess
{
public:
    explicit FtpPeerProcess(const fs::path& root, const fs::path& work)
    {
        const fs::path output = work / "ftp-port.txt";
        // Port 0 lets the peer take a free port and print it as a PORT= line into ftp-port.txt;
        // the shell writes the background pid to ftp-pid.txt.
        const std::string command = "/usr/bin/python3 " HV_SOURCE_DIR
                                    "/tests/peers/ftp_peer.py --tls off --port 0 --root '" +
                                    root.string() + "' --lifetime 3600 > '" + output.string() +
                                    "' 2>&1 & echo $! > '" + (work / "ftp-pid.txt").string() + "'";
        Run(command);
        // Re-reads the whole output every 100 ms, up to 300 times (about 30 s), until a PORT= line
        // gives a non-zero port.
        for (int attempt = 0; attempt < 300 && m_Port == 0; ++attempt) {
            std::ifstream in(output.string());
            std::string line;
            while (std::getline(in, line)) {
                if (line.rfind("PORT=", 0) == 0) {
                    m_Port = std::stoi(line.substr(5));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The pid file is complete here, since the shell ran its echo before Run returned.
        std::ifstream(work / "ftp-pid.txt") >> m_Pid;
        if (m_Port == 0) {
            std::fprintf(stderr, "the FTP peer did not start\n");
            std::exit(1);
        }
    }
    ~FtpPeerProcess()
    {
        // m_Pid stays 0 when the pid file could not be read, and then nothing is killed.
        if (m_Pid > 0) {
            Run("kill " + std::to_string(m_Pid));
        }
    }
    // Plain FTP on loopback, matching the peer's --tls off.
    std::string Url() const { return "ftp://127.0.0.1:" + std::to_string(m_Port); }

private:
    int m_Port = 0;
    int m_Pid = 0;
};

} // namespace

int main(int argc, char** argv)
{
    PlatformInit();
    std::uint64_t sizeMiB = 200;
    int runs = 3;
    fs::path folder;
    bool keep = false;
    bool shareOnly = false;
    // A flag missing its value is ignored, as is any unknown argument; --runs is raised to at
    // least 1, so BestOf always times a run.
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--size-mib") == 0 && index + 1 < argc) {
            sizeMiB = std::stoull(argv[++index]);
        } else if (std::strcmp(argv[index], "--runs") == 0 && index + 1 < argc) {
            runs = std::max(1, std::stoi(argv[++index]));
        } else if (std::strcmp(argv[index], "--folder") == 0 && index + 1 < argc) {
            folder = argv[++index];
        } else if (std::strcmp(argv[index], "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(argv[index], "--share-only") == 0) {
            shareOnly = true;
        }
    }
    if (folder.empty()) {
        // Each % becomes a random hex digit.
        folder = fs::temp_directory_path() / fs::unique_path("upload-speed-%%%%%%");
    }
    fs::create_directories(folder);
    // Written once and reused by every run; the default is 200 * 1048576 = 209715200 bytes.
    const fs::path package = WritePackage(folder / "source" / "Bench", sizeMiB * MiB);

    // Share: the upload job against a plain copy of the folder. Each run starts with its
    // earlier output synced and removed.
    const auto fresh = [&](const fs::path& path) {
        // Syncing after the removal flushes what the previous run left dirty, so that writeback is
        // not charged to the next timing.
        fs::remove_all(path);
        Run("sync");
        return path;
    };
    // cp -r alone may return before its data reaches disk.
    const double copy = BestOf(runs, [&](int) {
        const fs::path target = fresh(folder / "copy");
        return Timed([&] { Run("cp -r '" + package.string() + "' '" + target.string() + "'"); });
    });
    // With sync, the copy pays for writeback as the share upload does through SyncToDisk.
    const double copySynced = BestOf(runs, [&](int) {
        const fs::path target = fresh(folder / "copy");
        return Timed(
            [&] { Run("cp -r '" + package.string() + "' '" + target.string() + "' && sync"); });
    });
    // Gathered once, outside the timing, so packing measures compression only.
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(package), end; it != end; ++it) {
        if (fs::is_regular_file(it->path())) {
            files.push_back(it->path());
        }
    }
    const double packing = BestOf(runs, [&](int) {
        const fs::path archive = fresh(folder / "packed.zip");
        return Timed([&] { ZipArchive::Compress(archive, files, package); });
    });
    const fs::path shares = folder / "shares";
    const fs::path served = shares / "server" / "maps";
    setenv("HV_SHARE_ROOT", shares.c_str(), 1);
    const double share = BestOf(runs, [&](int) {
        // The served folder and the job's temporary folder are both emptied and synced before each
        // run.
        fs::create_directories(fresh(served));
        return TimeUpload(package, fresh(folder / "tmp-share"),
                          ServerAddress{L"\\\\server\\maps\\", {}});
    });

    std::printf("package: %llu MiB of incompressible map data; share figures best of %d\n",
                static_cast<unsigned long long>(sizeMiB), runs);
    // Share 3.0 s against cp 2.0 s prints ratio 1.50.
    std::printf("share upload %.2f s, cp -r %.2f s: ratio %.2f (target <= 2)\n", share, copy,
                share / copy);
    std::printf("share upload against cp -r and sync %.2f s: ratio %.2f (packing alone %.2f s)\n",
                copySynced, share / copySynced, packing);
    std::fflush(stdout);
    // The FTP figures come from a single run each, not from BestOf.
    if (!shareOnly) {
        // FTP: the upload job against zip -9 and curl -T of the archive.
        fs::create_directories(folder / "ftp");
        // Scoped to this block, so its destructor kills the peer before the folder is removed.
        const FtpPeerProcess ftp(folder / "ftp", folder);
        ServerAddress ftpServer{NarrowToWide(ftp.Url()), {}};
        // The same account as the curl command below.
        ftpServer.SetProperty(L"username", L"tester");
        ftpServer.SetProperty(L"password", L"secret");
        const double ftpUpload = TimeUpload(package, folder / "tmp-ftp", ftpServer);
        const fs::path zipped = folder / "infozip.zip";
        // Info-ZIP packing and the curl upload are timed together, as the job's one span covers
        // its packing and transfer.
        const double zip = Timed([&] {
            Run("cd '" + package.string() + "' && zip -q -9 -r '" + zipped.string() + "' .");
            Run("curl -s -S --user tester:secret -T '" + zipped.string() + "' " + ftp.Url() +
                "/infozip.zip");
        });

        std::printf("FTP upload %.2f s, zip -9 + curl -T %.2f s: ratio %.2f (target <= 1)\n",
                    ftpUpload, zip, ftpUpload / zip);
    }
    // --keep leaves the package, copies and archives for inspection.
    if (!keep) {
        fs::remove_all(folder);
    }
    return 0;
}
