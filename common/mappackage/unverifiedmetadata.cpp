// Reading a metadata file's identity, texts and file list without verifying anything.
#include <cstring>

#include <boost/uuid/string_generator.hpp>

#include "common/mappackage/mapcheck.h"
#include "common/mappackage/mappackageimpl.h"
#include "common/mappackage/metadatavalues.h"
#include "common/system/constants.h"
#include "common/tinyxml2/xmlhelper.h"

namespace fs = boost::filesystem;
using tinyxml2::XMLElement;

namespace {

// The lowest document version whose "sourcemaps" element has its "ter" and "hgt" attributes
// copied.
constexpr int FIRST_SOURCEMAPS_VERSION = 5;

// Elements that each name one map file directly in the package folder; their text must pass
// MetadataFileName.
const char* const FILE_ELEMENTS[] = {"terrainmap", "heightmap_lo", "heightmap_hi",
                                     "heightmap_lo_delta", "heightmap_hi_delta"};

// Everything the document yields, gathered here so the caller's outputs are overwritten only after
// the whole document has been read.
struct UnverifiedMetadata
{
    std::string name;
    std::string author;
    std::string description;
    boost::uuids::uuid uid{};
    boost::uuids::uuid baseUID{};
    bool published = false;
    std::string sourceHeightMap;
    std::string sourceTerrainMap;
    MapFileList fileList;
};

bool Is(const XMLElement& element, const char* name)
{
    return std::strcmp(element.Name(), name) == 0;
}

const char* TextOf(const XMLElement& element)
{
    const char* text = element.GetText();
    // Empty text counts as missing, so an empty element leaves earlier values in place and adds no
    // file.
    return (text != nullptr && *text != '\0') ? text : nullptr;
}

void CopyText(const char* text, std::string& target)
{
    if (text != nullptr) {
        target = text;
    }
}

bool IsFileElement(const XMLElement& element)
{
    for (const char* name : FILE_ELEMENTS) {
        if (Is(element, name)) {
            return true;
        }
    }
    return false;
}

void ReadCustomFileList(const XMLElement& element, MapFileList& files)
{
    for (const XMLElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const char* text = TextOf(*child);
        if (text == nullptr) {
            continue;
        }
        // custom_file entries go under the actors folder and custom_terrain_texture entries under
        // the terrain folder; any other child is skipped. Example: "sub\tree.dds" becomes
        // "actors/sub/tree.dds".
        const fs::path* folder = Is(*child, "custom_file")              ? &ACTORS_FOLDER
                                 : Is(*child, "custom_terrain_texture") ? &TERRAIN_FOLDER
                                                                        : nullptr;
        if (folder != nullptr) {
            // MetadataRelativePath throws for a path that could leave the folder; a missing or
            // unreadable filesize gives size 0.
            files.emplace_back(*folder / MetadataRelativePath(text),
                               ParseFileSizeText(child->Attribute("filesize")));
        }
    }
}

// Throws the UUID parser's error for an invalid UUID text and CMapPackageException for a
// file name that would leave the package folder.
void ReadChild(const XMLElement& element, int version, UnverifiedMetadata& out)
{
    const char* text = TextOf(element);
    // A later uid or uid_base element overwrites an earlier one, as repeated name, description and
    // author elements do; unknown elements are ignored.
    if (Is(element, "uid") || Is(element, "uid_base")) {
        if (text != nullptr) {
            (Is(element, "uid") ? out.uid : out.baseUID) =
                boost::uuids::string_generator()(std::string(text));
        }
    } else if (Is(element, "checksum")) {
        // An unreadable checksum leaves published as it was; a readable one sets it to whether the
        // value is non-zero, so "-1" counts as published.
        if (auto checksum = ParseUInt32Text(text)) {
            out.published = *checksum != 0;
        }
    } else if (Is(element, "name")) {
        CopyText(text, out.name);
    } else if (Is(element, "description")) {
        CopyText(text, out.description);
    } else if (Is(element, "author")) {
        CopyText(text, out.author);
    } else if (IsFileElement(element)) {
        if (text != nullptr) {
            out.fileList.emplace_back(MetadataFileName(text),
                                      ParseFileSizeText(element.Attribute("filesize")));
        }
    } else if (Is(element, "custom_files")) {
        ReadCustomFileList(element, out.fileList);
    } else if (Is(element, "sourcemaps")) {
        HV_CHECK_TEXT(version > 4, "iVersion > 4");
        if (version >= FIRST_SOURCEMAPS_VERSION) {
            CopyText(element.Attribute("ter"), out.sourceTerrainMap);
            CopyText(element.Attribute("hgt"), out.sourceHeightMap);
        }
    }
}

} // namespace

bool CMapImpl::GetUnverifiedMetadataInformation(const fs::path& metadataFile, std::string& name,
                                                std::string& author, std::string& description,
                                                boost::uuids::uuid& uid,
                                                boost::uuids::uuid& baseUID, bool& published,
                                                std::string& sourceHeightMap,
                                                std::string& sourceTerrainMap,
                                                MapFileList& fileList, uint64_t& totalSize)
{
    UnverifiedMetadata metadata;
    // Copies the gathered values to every output and recomputes totalSize as the saturating sum of
    // the file sizes.
    auto handOut = [&] {
        name = metadata.name;
        author = metadata.author;
        description = metadata.description;
        uid = metadata.uid;
        baseUID = metadata.baseUID;
        published = metadata.published;
        sourceHeightMap = metadata.sourceHeightMap;
        sourceTerrainMap = metadata.sourceTerrainMap;
        fileList = metadata.fileList;
        totalSize = 0;
        for (const auto& file : fileList) {
            totalSize = SaturatingAdd(totalSize, file.second);
        }
    };
    // Called before loading so every output holds its empty default even when false is returned or
    // an exception escapes.
    handOut();

    CXMLHelper document;
    if (!document.LoadResourceFile(metadataFile.c_str())) {
        return false;
    }
    // A missing or unreadable version attribute reads as 0, which skips the source map names.
    const int version = ParseInt32Text(document.m_Current->Attribute("version")).value_or(0);
    // metadata.mrf heads the file list ahead of every file the document names; its size 0 adds
    // nothing to totalSize.
    metadata.fileList.emplace_back(METADATA_MRF, 0);
    // Only CMapPackageException is caught here; a UUID parser error leaves the function with the
    // outputs still at their defaults.
    try {
        // Children are visited in document order, which decides which of several repeated elements
        // wins.
        for (const XMLElement* child = document.m_Current->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            ReadChild(*child, version, metadata);
        }
    } catch (const CMapPackageException&) {
        // A file name that would leave the package folder: not a usable document.
        return false;
    }
    // Reached only when every child was read, so the outputs receive the parsed values.
    handOut();
    return true;
}
