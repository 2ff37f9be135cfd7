// Refreshes map package folders of 500, 4000, 16,000 and 100,000 published packages (three
// bases to every delta, multi-gigabyte sparse map files, custom artwork whose names differ in
// letter case from the files on disk) and reports, for each size, the time and the bytes read
// per package, the peak memory of the refreshing process, and the ratio of the per-package
// time of the largest size to that of the smallest. Then it loads one package whose 4000
// artwork files all differ in letter case from their names on disk.
//
// Each folder is written by one child process and refreshed by three others, each fresh, so
// the peak memory of a refresh is that process's own and not a leftover of a larger run; the
// median time is reported. The folders go below $TMPDIR (default /tmp): removing 100,000
// packages from a disk mounted with online discard takes minutes, from /dev/shm seconds. Sizes
// must come from the file system, never from reading the map files: the bytes read per
// package stay near the size of one metadata file.
//
//   bench_mapdirectory_refresh [count...]    run the sizes given, or the default four
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include "common/mappackage/mapdirectory.h"
#include "common/system/temporaryfolder.h"
#include "platform/platform_init.h"

extern char** environ;

namespace fs = boost::filesystem;

namespace {

constexpr uint64_t MAP_FILE_SIZE = uint64_t{3} << 30; // sparse, never read
constexpr int MANY_ARTWORK_FILES = 4000;

void FileOfSize(const fs::path& path, uint64_t size)
{
    std::ofstream(path.string(), std::ios::binary).close();
    fs::resize_file(path, size);
}

IMap::GeoInformation Geo()
{
    IMap::GeoInformation geo;
    std::snprintf(geo.szUTMZone, sizeof(geo.szUTMZone), "32T");
    geo.lWidth = 2048;
    geo.lHeight = 2048;
    geo.bottomLeftTM = {500000.0, 5000000.0};
    geo.topRightTM = {525569.0, 5025569.0};
    return geo;
}

// Artwork listed under mixed-case names and then renamed on disk to lower case, as packages
// made on Windows often arrive.
void WriteArtwork(const fs::path& folder, const std::vector<std::string>& actors)
{
    fs::create_directories(folder / "actors");
    fs::create_directories(folder / "terrain");
    for (const std::string& name : actors) {
        FileOfSize(folder / "actors" / name, 16);
    }
    FileOfSize(folder / "terrain" / "Grass.DDS", 16);
}

void LowerCaseArtwork(const fs::path& folder)
{
    for (const char* sub : {"actors", "terrain"}) {
        for (fs::directory_iterator it(folder / sub), end; it != end; ++it) {
            std::string lower = it->path().filename().string();
            for (char& c : lower) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            fs::rename(it->path(), folder / sub / lower);
        }
    }
}

IMapPackage* NewBase(CMapDirectory& writer, const fs::path& folder, int i)
{
    IMapPackage* map = writer.CreateMap("Package " + std::to_string(i), nullptr);
    map->SetMapInformation(Geo());
    map->SetSourceMaps("terrain" + std::to_string(i), "height");
    FileOfSize(folder / "m.ter", MAP_FILE_SIZE);
    FileOfSize(folder / "m.lnt", MAP_FILE_SIZE);
    FileOfSize(folder / "m.hnt", MAP_FILE_SIZE);
    map->SetTerrainMapPath(folder / "m.ter");
    map->SetLNTHeightMapPath(folder / "m.lnt");
    map->SetHNTHeightMapPath(folder / "m.hnt");
    return map;
}

// Writes `count` packages below `root` with the real writer.
void MakeFolder(const fs::path& root, int count)
{
    CMapDirectory writer;
    IMapPackage* base = nullptr;
    for (int i = 0; i < count; ++i) {
        const bool delta = i % 4 == 3;
        const fs::path folder =
            delta ? base->GetPackageDirectory(true) / "deltas" / ("d" + std::to_string(i))
                  : root / ("p" + std::to_string(i));
        fs::create_directories(folder);
        IMapPackage* map = nullptr;
        if (delta) {
            map = writer.CreateMap("Package " + std::to_string(i), nullptr);
            map->SetMapInformation(Geo());
            map->SetSourceMaps("terrain" + std::to_string(i), "height");
            map->SetBaseUID(base->GetUID());
            FileOfSize(folder / "d.dlnt", MAP_FILE_SIZE);
            map->SetDeltaLNTHeightMapPath(folder / "d.dlnt");
        } else {
            map = NewBase(writer, folder, i);
            WriteArtwork(folder, {"Tree.X", "House.DDS"});
        }
        map->CommitToFile(folder / "metadata.mrf", &writer, true, "");
        if (!delta) {
            LowerCaseArtwork(folder);
            base = map;
        }
    }
}

// One base package whose MANY_ARTWORK_FILES custom files differ in case from the disk.
void MakeArtworkPackage(const fs::path& folder)
{
    fs::create_directories(folder);
    CMapDirectory writer;
    IMapPackage* map = NewBase(writer, folder, 0);
    std::vector<std::string> actors;
    for (int i = 0; i < MANY_ARTWORK_FILES; ++i) {
        actors.push_back("Building_" + std::to_string(i) + ".X");
    }
    WriteArtwork(folder, actors);
    map->CommitToFile(folder / "metadata.mrf", &writer, true, "");
    LowerCaseArtwork(folder);
}

uint64_t BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

long PeakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// User and system processor time of this process so far.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Child: refreshes `root` and prints "loaded seconds cpuSeconds bytesRead peakKiB
// peakBeforeKiB".
int RefreshChild(const fs::path& root)
{
    const long peakBefore = PeakKilobytes();
    const uint64_t readBefore = BytesRead();
    CMapDirectory directory;
    const double cpuBefore = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    try {
        directory.Refresh(root);
    } catch (const CMapDirectoryNoDefaultMapException&) {
        // The generated folders hold no default map; every package is loaded before this.
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpuSeconds = CpuSeconds() - cpuBefore;
    const uint64_t read = BytesRead() - readBefore;
    std::printf("%zu %.6f %.6f %llu %ld %ld\n", directory.GetMaps(true).size(), seconds, cpuSeconds,
                static_cast<unsigned long long>(read), PeakKilobytes(), peakBefore);
    return 0;
}

// Child: loads the one package of `folder` and prints "loaded seconds".
int ArtworkChild(const fs::path& folder)
{
    CMapDirectory directory;
    const auto start = std::chrono::steady_clock::now();
    const bool loaded = directory.CreateMapImpl(folder);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d %.6f\n", loaded ? 1 : 0, seconds);
    return 0;
}

// Runs this program again with `arguments` and returns what it printed; exits on failure.
std::string RunChild(const std::vector<std::string>& arguments)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    argv.push_back(const_cast<char*>(self.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    std::string output;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(pipeFds[0], buffer, sizeof(buffer))) > 0) {
        output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child %s failed\n", arguments.front().c_str());
        std::exit(1);
    }
    return output;
}

constexpr int RUNS_PER_SIZE = 3;

struct RefreshRun
{
    size_t loaded = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    unsigned long long read = 0;
    long peak = 0;
    long peakBefore = 0;
};

std::optional<RefreshRun> ParseRefresh(const std::string& line)
{
    RefreshRun run;
    if (std::sscanf(line.c_str(), "%zu %lf %lf %llu %ld %ld", &run.loaded, &run.seconds,
                    &run.cpuSeconds, &run.read, &run.peak, &run.peakBefore) != 6) {
        std::fprintf(stderr, "unexpected child output: %s\n", line.c_str());
        return std::nullopt;
    }
    return run;
}

// The median of `runs` by `value`.
template <typename Value> double Median(std::vector<RefreshRun> runs, Value value)
{
    std::sort(runs.begin(), runs.end(),
              [&](const RefreshRun& a, const RefreshRun& b) { return value(a) < value(b); });
    return value(runs[runs.size() / 2]);
}

// What one size printed, for the ratios.
struct PerPackage
{
    double wallMicros = 0;
    double cpuMicros = 0;
};

// Makes a folder of `count` packages and refreshes it RUNS_PER_SIZE times, each in a fresh
// process; prints the median times and the highest peak memory.
std::optional<PerPackage> MeasureSize(const fs::path& root, int count)
{
    RunChild({"make", root.string(), std::to_string(count)});
    std::vector<RefreshRun> runs;
    for (int run = 0; run < RUNS_PER_SIZE; ++run) {
        const std::optional<RefreshRun> parsed = ParseRefresh(RunChild({"refresh", root.string()}));
        if (!parsed) {
            return std::nullopt;
        }
        runs.push_back(*parsed);
    }
    const double seconds = Median(runs, [](const RefreshRun& r) { return r.seconds; });
    const double cpuSeconds = Median(runs, [](const RefreshRun& r) { return r.cpuSeconds; });
    long peak = 0;
    for (const RefreshRun& r : runs) {
        peak = std::max(peak, r.peak);
    }
    const RefreshRun& first = runs.front();
    const PerPackage perPackage{seconds * 1e6 / count, cpuSeconds * 1e6 / count};
    std::printf("%6d packages: %zu loaded; median of %d fresh processes: %.2f s, %.1f us per "
                "package (processor time %.1f us per package); %.0f bytes read per package; "
                "peak memory %ld KiB (%ld KiB before the refresh, %.0f bytes per package)\n",
                count, first.loaded, RUNS_PER_SIZE, seconds, perPackage.wallMicros,
                perPackage.cpuMicros, static_cast<double>(first.read) / count, peak,
                first.peakBefore, (peak - first.peakBefore) * 1024.0 / count);
    std::fflush(stdout);
    boost::system::error_code ignored;
    fs::remove_all(root, ignored);
    return perPackage;
}

int Orchestrate(std::vector<int> counts)
{
    if (counts.empty()) {
        counts = {500, 4000, 16000, 100000};
    }
    const CTemporaryFolder scratch("hv-bench-%%%%-%%%%");
    std::vector<PerPackage> sizes;
    for (int count : counts) {
        const std::optional<PerPackage> measured =
            MeasureSize(scratch.path() / std::to_string(count), count);
        if (!measured) {
            return 1;
        }
        sizes.push_back(*measured);
    }
    std::printf("per package, largest size / smallest size: %.2f (time), %.2f (processor time)\n",
                sizes.back().wallMicros / sizes.front().wallMicros,
                sizes.back().cpuMicros / sizes.front().cpuMicros);

    const fs::path artwork = scratch.path() / "artwork";
    RunChild({"make-artwork", artwork.string()});
    const std::string line = RunChild({"load-artwork", artwork.string()});
    int loaded = 0;
    double seconds = 0;
    std::sscanf(line.c_str(), "%d %lf", &loaded, &seconds);
    std::printf("one package with %d case-mismatched artwork files: %s in %.3f s\n",
                MANY_ARTWORK_FILES, loaded ? "loaded" : "NOT loaded", seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    PlatformInit();
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4) {
        MakeFolder(argv[2], std::atoi(argv[3]));
        return 0;
    }
    if (mode == "refresh" && argc == 3) {
        return RefreshChild(argv[2]);
    }
    if (mode == "make-artwork" && argc == 3) {
        MakeArtworkPackage(argv[2]);
        return 0;
    }
    if (mode == "load-artwork" && argc == 3) {
        return ArtworkChild(argv[2]);
    }
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i) {
        counts.push_back(std::atoi(argv[i]));
    }
    return Orchestrate(counts);
}
