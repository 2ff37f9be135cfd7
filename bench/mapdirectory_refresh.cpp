// Refreshes map package folders of 500, 1000 and 2000 published packages (three bases to
// every delta, multi-gigabyte sparse map files) and reports the time per package, the bytes
// read per package and the peak memory. Sizes must come from the file system, never from
// reading the map files: the bytes read per package stay at the size of one metadata file.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include <sys/resource.h>

#include <boost/filesystem/operations.hpp>

#include "common/mappackage/mapdirectory.h"
#include "platform/platform_init.h"

namespace fs = boost::filesystem;

namespace {

constexpr uint64_t MAP_FILE_SIZE = uint64_t{3} << 30; // sparse, never read

void SparseFile(const fs::path& path)
{
    std::ofstream(path.string(), std::ios::binary).close();
    fs::resize_file(path, MAP_FILE_SIZE);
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
        IMapPackage* map = writer.CreateMap("Package " + std::to_string(i), nullptr);
        map->SetMapInformation(Geo());
        map->SetSourceMaps("terrain" + std::to_string(i), "height");
        if (delta) {
            map->SetBaseUID(base->GetUID());
            SparseFile(folder / "d.dlnt");
            map->SetDeltaLNTHeightMapPath(folder / "d.dlnt");
        } else {
            SparseFile(folder / "m.ter");
            SparseFile(folder / "m.lnt");
            SparseFile(folder / "m.hnt");
            map->SetTerrainMapPath(folder / "m.ter");
            map->SetLNTHeightMapPath(folder / "m.lnt");
            map->SetHNTHeightMapPath(folder / "m.hnt");
        }
        map->CommitToFile(folder / "metadata.mrf", &writer, true, "");
        if (!delta) {
            base = map;
        }
    }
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

} // namespace

int main()
{
    PlatformInit();
    const fs::path scratch = fs::temp_directory_path() / fs::unique_path("hv-bench-%%%%-%%%%");
    for (int count : {500, 1000, 2000}) {
        const fs::path root = scratch / std::to_string(count);
        MakeFolder(root, count);
        const long peakBefore = PeakKilobytes();
        const uint64_t readBefore = BytesRead();
        CMapDirectory directory;
        const auto start = std::chrono::steady_clock::now();
        try {
            directory.Refresh(root);
        } catch (const CMapDirectoryNoDefaultMapException&) {
            // The generated folders hold no default map; every package is loaded before this.
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const uint64_t read = BytesRead() - readBefore;
        const size_t loaded = directory.GetMaps(true).size();
        std::printf("%5d packages: %zu loaded, %.1f us per package, %.0f bytes read per package, "
                    "peak memory %ld KiB (%+ld KiB during the refresh)\n",
                    count, loaded, seconds * 1e6 / count, static_cast<double>(read) / count,
                    PeakKilobytes(), PeakKilobytes() - peakBefore);
    }
    boost::system::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
