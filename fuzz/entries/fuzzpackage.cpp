/*
 * Builds the package the seed writer and the metadata entry share. It writes small placeholder map
 * and artwork files into a folder and fills a map model with fixed values. The model then writes
 * its metadata XML, which is printed to a string. For a base package the artwork is listed and the
 * UID is set to FuzzBaseUid. A delta instead names that UID as its base and points at the delta
 * height maps.
 */
#include "fuzz/entries/fuzzpackage.h"

#include <cstdio>
#include <fstream>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <tinyxml2.h>

#include "common/mappackage/mapdirectory.h"
#include "common/mappackage/mappackageimpl.h"
#include "common/resource/resourceutils.h"

namespace fs = boost::filesystem;

namespace hv::fuzz {

boost::uuids::uuid FuzzBaseUid()
{
    // The default map: a map package directory does not load without it.
    return DEFAULT_MAP_UID;
}

// A package folder with its map files and artwork, and the metadata document the model
// writes for it.
std::string FuzzPackageDocument(const fs::path& folder, bool delta)
{
    // Each file holds the 7 bytes "artwork", which matches the filesize 7 given below for tree.png
    // and grass.png.
    for (const char* file : {"map.ter", "map.lnt", "map.hnt", "map.dlnt", "map.dhnt",
                             "actors/tree.png", "terrain/grass.png"}) {
        // Creates sub-folders such as folder/actors for "actors/tree.png". For top-level files the
        // parent is `folder` itself.
        fs::create_directories((folder / file).parent_path());
        std::ofstream((folder / file).string(), std::ios::binary) << "artwork";
    }
    CMapImpl map;
    map.SetName("Alpine valley");
    map.SetAuthor("Author & Co <maps>");
    map.SetDescription("A valley");
    map.SetCopyright("(c) maps");
    map.SetSourceMaps("alpine.ter", "alpine_h.hgt");
    map.SetSourceScenarioChecksum(1234);
    map.SetSimulatedDate(16000000000000000);
    IMap::GeoInformation geo;
    std::snprintf(geo.szUTMZone, sizeof(geo.szUTMZone), "32T");
    geo.lWidth = 1024;
    geo.lHeight = 2048;
    geo.bottomLeftTM = {500000.0, 5000000.0};
    geo.topRightTM = {512784.0, 5025568.0};
    map.SetMapInformation(geo);
    // The loop above has created files in `folder`, so it exists and fs::canonical can resolve it.
    // All model paths then share one absolute form.
    const fs::path canonical = fs::canonical(folder);
    map.SetTerrainMapPath(canonical / "map.ter");
    if (delta) {
        map.SetBaseUID(FuzzBaseUid());
        map.SetDeltaLNTHeightMapPath(canonical / "map.dlnt");
        map.SetDeltaHNTHeightMapPath(canonical / "map.dhnt");
    } else {
        map.SetLNTHeightMapPath(canonical / "map.lnt");
        map.SetHNTHeightMapPath(canonical / "map.hnt");
    }
    tinyxml2::XMLDocument document;
    MetadataWriteOptions options;
    options.comment = "written for the fuzzers";
    options.saveDateSeconds = 1700000000;
    // Only the base document carries the custom file list; the delta omits it.
    options.writeCustomFiles = !delta;
    map.WriteMetadata(document, options);
    if (!delta) {
        // The file list of the model holds the artwork only after a scan; name it directly.
        tinyxml2::XMLElement* list = document.RootElement()->FirstChildElement("custom_files");
        if (list == nullptr) {
            list = document.NewElement("custom_files");
            document.RootElement()->InsertEndChild(list);
        }
        tinyxml2::XMLElement* file = document.NewElement("custom_file");
        file->SetText("tree.png");
        file->SetAttribute("filesize", 7);
        list->InsertEndChild(file);
        tinyxml2::XMLElement* texture = document.NewElement("custom_terrain_texture");
        texture->SetText("grass.png");
        texture->SetAttribute("filesize", 7);
        list->InsertEndChild(texture);
        // Gives the base document the UID that delta documents name as their base, so the two
        // refer to one package.
        document.RootElement()->FirstChildElement("uid")->SetText(
            boost::uuids::to_string(FuzzBaseUid()).c_str());
    }
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    // CStr is copied into the returned string before the printer that owns the text is destroyed.
    return printer.CStr();
}

} // namespace hv::fuzz
