/*
 * Builds package folders on disk for the map-loading tests. WriteTestPackage fills a CMapImpl from
 * a TestPackage and creates the map files it owns at the requested sizes through OwnFile and
 * WriteFileOfSize. It then lets the model write its metadata into a tinyxml2 document and patches
 * that document afterwards: the version, the uid, file sizes measured on the disk, an optional
 * custom artwork list from AddArtwork, and the checksum. Finally it prints the document and stores
 * it as a text resource. The files must exist before the size patch runs, because that step reads
 * them from the canonical folder.
 */
#include "tests/common/maploading_packages.h"

#include <fstream>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <tinyxml2.h>

#include "common/mappackage/mappackageimpl.h"
#include "common/resource/resourceutils.h"
#include "common/system/formatstring.h"

namespace fs = boost::filesystem;

namespace {

// Returns an empty path when size is 0, so the setter that receives it records no file. Otherwise
// it writes folder/map plus the extension, so ".ter" gives map.ter.
fs::path OwnFile(const fs::path& folder, const char* extension, uint64_t size)
{
    if (size == 0) {
        return {};
    }
    const fs::path path = folder / (std::string("map") + extension);
    WriteFileOfSize(path, size);
    return path;
}

} // namespace

IMap::GeoInformation TestGeoInformation()
{
    IMap::GeoInformation geo;
    geo.lProjection = 0;
    std::snprintf(geo.szUTMZone, sizeof(geo.szUTMZone), "32T");
    geo.lWidth = 1024;
    geo.lHeight = 2048;
    // These corners are only what gets written. The loading tests expect the top-right corner to
    // be derived from the width, so 512784.0 need not be what loads back.
    geo.bottomLeftTM = {500000.0, 5000000.0};
    geo.topRightTM = {512784.0, 5025568.0};
    return geo;
}

namespace {

void AddArtwork(tinyxml2::XMLDocument& document, tinyxml2::XMLElement* root, const fs::path& folder,
                const TestPackage& package)
{
    if (package.customFiles.empty() && package.customTextures.empty()) {
        return;
    }
    tinyxml2::XMLElement* list = document.NewElement("custom_files");
    // The list is placed right after the heightmap_hi_delta element.
    root->InsertAfterChild(root->FirstChildElement("heightmap_hi_delta"), list);
    auto add = [&](const char* element, const char* subFolder, const std::string& file) {
        tinyxml2::XMLElement* child = document.NewElement(element);
        child->SetText(file.c_str());
        // Every entry claims 7 bytes, matching the files created below. Verification therefore
        // passes unless a test changes those files after writing. With createArtwork false, the
        // listed size has no file behind it.
        child->SetAttribute("filesize", "7");
        list->InsertEndChild(child);
        if (package.createArtwork) {
            // Actors go under actors/ and textures under terrain/. Subfolders inside the name, as
            // in sub/b.txt, are created by WriteFileOfSize.
            WriteFileOfSize(folder / subFolder / file, 7);
        }
    };
    for (const std::string& file : package.customFiles) {
        add("custom_file", "actors", file);
    }
    for (const std::string& file : package.customTextures) {
        add("custom_terrain_texture", "terrain", file);
    }
}

} // namespace

void WriteFileOfSize(const fs::path& path, uint64_t size)
{
    // Parent folders are created first so callers may name nested paths. The file is truncated to
    // empty and then resized, so only its length matters.
    fs::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary | std::ios::trunc).close();
    fs::resize_file(path, size);
}

fs::path WriteTestPackage(const fs::path& folder, const TestPackage& package)
{
    fs::create_directories(folder);
    // The canonical folder makes the stored paths absolute, and the size lookup below resolves
    // against the same folder.
    const fs::path canonical = fs::canonical(folder);
    CMapImpl map;
    map.SetBaseUID(package.baseUID);
    map.SetName(package.name);
    map.SetAuthor(package.author);
    map.SetSourceMaps(package.sourceTerrainMap, package.sourceHeightMap);
    map.SetSourceScenarioChecksum(package.sourceScenario);
    map.SetSimulatedDate(package.simulatedDate);
    map.SetMapInformation(TestGeoInformation());
    // A base always gets a terrain map slot, while a delta gets one only when deltaTerrain is set.
    // OwnFile still returns empty for size 0, so terrainSize 0 means no terrain map.
    if (package.baseUID.is_nil() || package.deltaTerrain) {
        map.SetTerrainMapPath(OwnFile(canonical, ".ter", package.terrainSize));
    }
    // Bases carry low- and high-resolution height maps. Deltas carry only delta height maps, each
    // set only when its size is non-zero.
    if (package.baseUID.is_nil()) {
        map.SetLNTHeightMapPath(OwnFile(canonical, ".lnt", package.lntSize));
        map.SetHNTHeightMapPath(OwnFile(canonical, ".hnt", package.hntSize));
    } else {
        if (package.dlntSize != 0) {
            map.SetDeltaLNTHeightMapPath(OwnFile(canonical, ".dlnt", package.dlntSize));
        }
        if (package.dhntSize != 0) {
            map.SetDeltaHNTHeightMapPath(OwnFile(canonical, ".dhnt", package.dhntSize));
        }
    }

    tinyxml2::XMLDocument document;
    MetadataWriteOptions options;
    // A fixed save time keeps the written document independent of the clock.
    options.saveDateSeconds = 1700000000;
    map.WriteMetadata(document, options);
    tinyxml2::XMLElement* root = document.RootElement();
    root->SetAttribute("version", package.version);
    // A nil uid asks for a random one. A non-empty uidText replaces the text outright, which lets
    // tests write a malformed UUID.
    const boost::uuids::uuid uid =
        package.uid.is_nil() ? boost::uuids::random_generator()() : package.uid;
    root->FirstChildElement("uid")->SetText(
        (package.uidText.empty() ? boost::uuids::to_string(uid) : package.uidText).c_str());
    for (const char* element : {"terrainmap", "heightmap_lo", "heightmap_hi", "heightmap_lo_delta",
                                "heightmap_hi_delta"}) {
        tinyxml2::XMLElement* file = root->FirstChildElement(element);
        // Elements the model left empty are skipped, and the others are measured on disk relative
        // to the package folder. With the defaults, terrainmap gets filesize 1000 and heightmap_lo
        // gets 2000.
        if (file->GetText() != nullptr) {
            file->SetAttribute("filesize",
                               static_cast<int64_t>(fs::file_size(canonical / file->GetText())));
        }
    }
    AddArtwork(document, root, canonical, package);
    // An explicit checksum wins. Otherwise a published package gets the model's FindChecksum(10)
    // and an unpublished one writes 0.
    const uint32_t checksum =
        package.checksum ? *package.checksum : (package.publish ? map.FindChecksum(10) : 0);
    root->FirstChildElement("checksum")->SetText(FormatString("%u", checksum).c_str());

    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    const fs::path metadataFile = folder / "metadata.mrf";
    // The document is written beside the map files as folder/metadata.mrf, the path that loaders
    // are given.
    ResourceUtils::CreateTextResourceFile(metadataFile, printer.CStr());
    return metadataFile;
}
