/*
 * Builds a map package folder for tests. WriteMetadata turns a PackageDocument into the text of a
 * "mappackage" document and stores it as "metadata.mrf" through ResourceUtils, making the folder
 * first. The free-text fields pass through Escape; uid, baseUid, checksum and sourceMaps go in as
 * given.
 */
#pragma once
// A map package folder for deployment tests: files on disk and a "metadata.mrf" container
// holding a hand-written "mappackage" document.
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "common/resource/resourceutils.h"
#include "tests/common/zip_testfiles.h"

namespace deploytest {

inline const char* PACKAGE_UID = "3f2a1c9e-5b7d-4e21-9a0f-6c8d2e4b1a73";
inline const char* BASE_UID = "a1b2c3d4-e5f6-4789-8abc-def012345678";

struct PackageDocument
{
    std::string uid = PACKAGE_UID;
    std::string baseUid = "00000000-0000-0000-0000-000000000000";
    std::string name = "My.Map";
    std::string author = "Ann Author";
    std::string description = "Hills & lakes";
    std::string checksum = "3409664";
    std::string terrainMap = "terrain.ter";
    std::string heightMap = "height.lnt";
    // Raw attribute text placed inside the sourcemaps element. When it is left empty, the element
    // is not written at all.
    std::string sourceMaps; // e.g. ter="abc" hgt="def"
    std::vector<std::string> customFiles;
};

// Replaces only '&' and '<' with entities, one character at a time; e.g. "Hills & lakes" becomes
// "Hills &amp; lakes".
inline std::string Escape(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        escaped += c == '&'   ? std::string("&amp;")
                   : c == '<' ? std::string("&lt;")
                              : std::string(1, c);
    }
    return escaped;
}

// Writes `document` as "metadata.mrf" of `folder`.
inline void WriteMetadata(const boost::filesystem::path& folder, const PackageDocument& document)
{
    std::string xml = "<mappackage version=\"10\" flags=\"0\">\n";
    xml += "<uid>" + document.uid + "</uid>\n<uid_base>" + document.baseUid + "</uid_base>\n";
    xml += "<name>" + Escape(document.name) + "</name>\n<description>" +
           Escape(document.description) + "</description>\n<author>" + Escape(document.author) +
           "</author>\n";
    // The filesize attributes are fixed numbers, written whatever the files on disk hold.
    xml += "<terrainmap filesize=\"3\">" + Escape(document.terrainMap) + "</terrainmap>\n";
    xml += "<heightmap_lo filesize=\"4\">" + Escape(document.heightMap) + "</heightmap_lo>\n";
    if (!document.sourceMaps.empty()) {
        xml += "<sourcemaps " + document.sourceMaps + "/>\n";
    }
    // An empty customFiles list still writes an empty custom_files element.
    xml += "<custom_files>\n";
    for (const std::string& file : document.customFiles) {
        xml += "<custom_file filesize=\"1\">" + Escape(file) + "</custom_file>\n";
    }
    xml += "</custom_files>\n<checksum>" + document.checksum + "</checksum>\n</mappackage>\n";
    // The folder need not exist beforehand; any missing parents are made too.
    boost::filesystem::create_directories(folder);
    ResourceUtils::CreateTextResourceFile(folder / "metadata.mrf", xml);
}

} // namespace deploytest
