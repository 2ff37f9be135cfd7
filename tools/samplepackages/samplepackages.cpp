/*
 * Builds the sample set in order: the base package's files and metadata in the work folder, a
 * delta under the base's deltas folder that names the base's UID, and a copy of the base in the
 * maps folder. Base and delta are then packed into the share folder. All three packages come from
 * one CMapDirectory, and the returned UIDs and names identify them. Failures in writing the files,
 * reopening an earlier copy or packing throw std::runtime_error.
 */
#include "tools/samplepackages/samplepackages.h"

#include <cstdio>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "common/mappackage/mapdirectory.h"
#include "packagedownloadservice/deployment/deploypackage.h"
#include "tools/samplepackages/samplefile.h"

namespace fs = boost::filesystem;

namespace {

// Author text set on the base and the delta.
constexpr const char* kAuthor = "Map transfer sample";

// The sample's place: 2048 by 2048 map units (about 25.6 km square) in UTM zone 33U.
IMap::GeoInformation SampleGeoInformation()
{
    // Zero-initialised, so every field not set below is zero, including the rest of the zone
    // string.
    IMap::GeoInformation geo{};
    std::snprintf(geo.szUTMZone, sizeof(geo.szUTMZone), "33U");
    geo.lWidth = geo.lHeight = 2048;
    geo.bottomLeftTM = {420000.0, 5320000.0};
    // The side in TM units is lWidth times MAP_UNIT_SIZE; the top-right corner is the bottom-left
    // one moved by that side in x and z, so the area is square.
    const double side = geo.lWidth * static_cast<double>(MAP_UNIT_SIZE);
    geo.topRightTM = {geo.bottomLeftTM.x + side, geo.bottomLeftTM.z + side};
    return geo;
}

IMapPackage* WriteBase(CMapDirectory& directory, const fs::path& folder)
{
    fs::create_directories(folder / "actors");
    // Each file gets its own seed and so its own content: 768 KiB terrain, 512 KiB heights and a 4
    // KiB actor.
    WriteSampleFile(folder / "map.ter", 768 * 1024, 1);
    WriteSampleFile(folder / "map.lnt", 512 * 1024, 2);
    WriteSampleFile(folder / "actors" / "beacon.x", 4096, 3);
    IMapPackage* base = directory.CreateMap("Sample", nullptr);
    base->SetAuthor(kAuthor);
    base->SetDescription("A small sample map package with one delta");
    base->SetSourceMaps("sample.ter", "sample_h.hgt");
    base->SetMapInformation(SampleGeoInformation());
    base->SetTerrainMapPath(folder / "map.ter");
    base->SetLNTHeightMapPath(folder / "map.lnt");
    // The metadata is written only after every field above has been set.
    base->CommitToFile(folder / "metadata.mrf", &directory, true, "");
    return base;
}

IMapPackage* WriteDelta(CMapDirectory& directory, const IMap& base, const fs::path& folder)
{
    fs::create_directories(folder);
    WriteSampleFile(folder / "map.dlnt", 256 * 1024, 4);
    IMapPackage* delta = directory.CreateMap("Sample winter", nullptr);
    // The delta names the base's UID and takes over its geo information unchanged.
    delta->SetBaseUID(base.GetUID());
    delta->SetAuthor(kAuthor);
    delta->SetDescription("Winter heights for the sample map");
    delta->SetSourceMaps("sample_winter.ter", "sample_winter_h.hgt");
    delta->SetMapInformation(base.GetMapInformation());
    delta->SetDeltaLNTHeightMapPath(folder / "map.dlnt");
    delta->CommitToFile(folder / "metadata.mrf", &directory, true, "");
    return delta;
}

// The base's files and metadata under a new UUID and name; the model's template copy takes
// everything but the identity. A copy that an earlier run made is kept.
IMapPackage* WriteCopy(CMapDirectory& directory, const IMap& base, const fs::path& folder)
{
    // A folder already there is reused, so a second run keeps the copy's UUID and copy_file never
    // meets existing files, on which it would fail.
    if (fs::exists(folder)) {
        IMapPackage* earlier = directory.OpenMapPackage(folder / "metadata.mrf");
        if (earlier == nullptr) {
            throw std::runtime_error("'" + folder.string() + "' holds no valid map package");
        }
        return earlier;
    }
    // The files are taken from the base's folder, found through its terrain path, where WriteBase
    // put them.
    const fs::path baseFolder = base.GetTerrainMapPath().parent_path();
    fs::create_directories(folder);
    fs::copy_file(base.GetTerrainMapPath(), folder / "map.ter");
    fs::copy_file(base.GetLNTHeightMapPath(), folder / "map.lnt");
    fs::create_directories(folder / "actors");
    fs::copy_file(baseFolder / "actors" / "beacon.x", folder / "actors" / "beacon.x");
    IMapPackage* copy = directory.CreateMap("Sample copy", &base);
    copy->CommitToFile(folder / "metadata.mrf", &directory, true, "");
    return copy;
}

// Packs the package as an upload does, into <shareFolder>/<UUID>.
void Deploy(const IMapPackage& package, const fs::path& shareFolder)
{
    fs::path destination = shareFolder;
    const int result =
        DeployPackage(package.GetPackageDirectory(false), destination, nullptr, nullptr);
    // Result 0 counts as success; any other value throws with that number in the message.
    if (result != 0) {
        throw std::runtime_error("Packing '" + package.GetName() + "' failed with result " +
                                 std::to_string(result));
    }
}

} // namespace

SamplePackages WriteSamplePackages(const fs::path& workFolder, const fs::path& shareFolder,
                                   const fs::path& mapsFolder)
{
    CMapDirectory directory;
    // Base and delta live in the temporary work folder and reach the share only as packs.
    const fs::path baseFolder = workFolder / "Sample";
    IMapPackage* base = WriteBase(directory, baseFolder);
    IMapPackage* delta = WriteDelta(directory, *base, baseFolder / "deltas" / "Sample winter");
    // The copy is written directly into the maps folder and is not packed.
    IMapPackage* copy = WriteCopy(directory, *base, mapsFolder / "Sample copy");
    // The share folder must exist before anything is packed into it.
    fs::create_directories(shareFolder);
    Deploy(*base, shareFolder);
    Deploy(*delta, shareFolder);
    return {{base->GetUID(), base->GetName()},
            {delta->GetUID(), delta->GetName()},
            {copy->GetUID(), copy->GetName()}};
}
