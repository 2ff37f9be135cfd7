#pragma once
// Package folders for tests, written by the model's own metadata writer and packed into
// "metadata.mrf"; the files are created with the sizes asked for.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include "common/mappackage/imap.h"

struct TestPackage
{
    boost::uuids::uuid uid{};     // nil: a random one
    boost::uuids::uuid baseUID{}; // nil: a base package
    std::string name = "Package";
    std::string sourceTerrainMap = "alpine";
    std::string sourceHeightMap = "alpine_h";
    std::string author = "Author";
    int32_t sourceScenario = 0;
    int64_t simulatedDate = 0; // 100 ns units
    // Base files; a size of 0 leaves the file out. A base without a low-resolution height
    // map breaks the class invariant.
    uint64_t terrainSize = 1000;
    uint64_t lntSize = 2000;
    uint64_t hntSize = 0;
    // Delta files: its own terrain map (terrainSize) when set, delta height maps when not 0.
    bool deltaTerrain = false;
    uint64_t dlntSize = 0;
    uint64_t dhntSize = 0;
    // Custom artwork listed in the document, created under "actors" and "terrain" unless
    // `createArtwork` is false.
    std::vector<std::string> customFiles;
    std::vector<std::string> customTextures;
    bool createArtwork = true;
    bool publish = true;
    int version = 10;
    std::string uidText;              // written in place of the UUID when not empty
    std::optional<uint32_t> checksum; // written in place of the computed checksum
};

// Writes the package into `folder` (created) and returns its "metadata.mrf".
boost::filesystem::path WriteTestPackage(const boost::filesystem::path& folder,
                                         const TestPackage& package);
// A valid georeference: zone 32T, 1024 by 2048 map units.
IMap::GeoInformation TestGeoInformation();
// Creates a file of `size` bytes, with its folder.
void WriteFileOfSize(const boost::filesystem::path& path, uint64_t size);
