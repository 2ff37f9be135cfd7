// Reading and writing the metadata document ("mappackage") of a package.
#include <cinttypes>
#include <cstring>
#include <limits>

#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <tinyxml2.h>

#include "common/mappackage/mapcheck.h"
#include "common/mappackage/mappackageimpl.h"
#include "common/mappackage/metadatavalues.h"
#include "common/system/formatstring.h"

namespace fs = boost::filesystem;
using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

// WriteMetadata divides m_SimulatedDate by this to write whole seconds, truncating the remainder.
// For example, 25,000,000 becomes 2.
constexpr int64_t TICKS_PER_SECOND = 10000000;

bool Is(const XMLElement& element, const char* name)
{
    // The comparison is exact and case-sensitive, so "UID" does not match "uid".
    return std::strcmp(element.Name(), name) == 0;
}

// The element's text, or null when it has none.
const char* TextOf(const XMLElement& element)
{
    const char* text = element.GetText();
    // Empty text counts as none, so `<name></name>` leaves the current value in place.
    return (text != nullptr && *text != '\0') ? text : nullptr;
}

boost::uuids::uuid ParseUUID(const char* text)
{
    // boost's string_generator throws std::runtime_error on malformed text. Nothing here catches
    // it, so it leaves ReadMetadata.
    return boost::uuids::string_generator()(std::string(text));
}

// A map file element: its single file name joined to the package folder, and its size.
bool ReadFileElement(const XMLElement& element, const fs::path& packageFolder, fs::path& path,
                     uint64_t& size)
{
    const char* text = TextOf(element);
    // Without a file name, path and size stay untouched and false is returned, so the caller sets
    // no content bit.
    if (text == nullptr) {
        return false;
    }
    path = packageFolder / MetadataFileName(text);
    size = ParseFileSizeText(element.Attribute("filesize"));
    return true;
}

void ReadAngle(const XMLElement& element, const char* hemisphere, MapDMSAngle& angle)
{
    // Each attribute overwrites its field only when it parses, so a missing attribute keeps the
    // earlier value. `hemisphere` is "north" or "east", as passed by ReadGeoreference.
    if (auto degrees = ParseInt32Text(element.Attribute("degrees"))) {
        angle.lDegrees = *degrees;
    }
    if (auto minutes = ParseInt32Text(element.Attribute("minutes"))) {
        angle.lMinutes = *minutes;
    }
    if (auto seconds = ParseFloatText(element.Attribute("seconds"))) {
        angle.fSeconds = *seconds;
    }
    if (auto positive = ParseBooleanText(element.Attribute(hemisphere))) {
        angle.bPositive = *positive;
    }
}

void ReadDimensions(const XMLElement& element, MapGeoInformation& geo)
{
    // Unlike ReadAngle, a missing or unparsable value resets the field to 0, which the size checks
    // in PostLoadInit then meet.
    geo.lWidth = ParseInt32Text(element.Attribute("width")).value_or(0);
    geo.lHeight = ParseInt32Text(element.Attribute("height")).value_or(0);
}

// The zone text within its field; at most three characters.
std::string ZoneText(const MapGeoInformation& geo)
{
    // strnlen stops at three characters, so the text never runs past the field even if it lacks a
    // terminator.
    return std::string(geo.szUTMZone, strnlen(geo.szUTMZone, UTM_ZONE_SIZE - 1));
}

// "--" may not appear inside an XML comment, nor may the comment end with "-".
std::string CommentText(const std::string& comment)
{
    // A space is put between adjacent dashes and after a trailing dash. For example, "a--b-"
    // becomes "a- -b- ".
    std::string text;
    for (char c : comment) {
        if (c == '-' && !text.empty() && text.back() == '-') {
            text += ' ';
        }
        text += c;
    }
    if (!text.empty() && text.back() == '-') {
        text += ' ';
    }
    return text;
}

// Elements are appended in call order, so the order of calls in WriteMetadata is the element order
// of the file.
class DocumentWriter
{
public:
    explicit DocumentWriter(XMLDocument& document) : m_Document(document) {}

    XMLElement* Add(XMLElement* parent, const char* name)
    {
        XMLElement* element = m_Document.NewElement(name);
        // A null parent makes the element a top-level node of the document; WriteMetadata uses
        // this only for the root.
        if (parent != nullptr) {
            parent->InsertEndChild(element);
        } else {
            m_Document.InsertEndChild(element);
        }
        return element;
    }

    XMLElement* AddText(XMLElement* parent, const char* name, const std::string& text)
    {
        XMLElement* element = Add(parent, name);
        element->SetText(text.c_str());
        return element;
    }

    // A file element: its file name and size when the file is written, else empty.
    void AddFile(XMLElement* parent, const char* name, bool written, const fs::path& path,
                 uint64_t size)
    {
        // The element is added even when nothing is written, so every document has all five file
        // elements, some possibly empty.
        XMLElement* element = Add(parent, name);
        const std::string fileName = path.filename().string();
        if (written && !fileName.empty()) {
            element->SetText(fileName.c_str());
            SetSize(element, size);
        }
    }

    void AddCustomFile(XMLElement* parent, const char* name, const fs::path& path, uint64_t size)
    {
        // Unlike AddFile, which keeps only the file name, this writes the whole path with forward
        // slashes.
        XMLElement* element = AddText(parent, name, path.generic_string());
        SetSize(element, size);
    }

private:
    static void SetSize(XMLElement* element, uint64_t size)
    {
        // The size is clamped so the signed "%lld" value stays non-negative. For example, 2^64−1
        // is written as 9223372036854775807.
        const uint64_t largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        const long long value = static_cast<long long>(size < largest ? size : largest);
        element->SetAttribute("filesize", FormatString("%lld", value).c_str());
    }

    XMLDocument& m_Document;
};

} // namespace

int CMapImpl::ReadMetadata(const XMLElement& root, const fs::path& packageFolder)
{
    // A missing or unparsable version reads as 0, so the oldest rules apply.
    const int version = ParseInt32Text(root.Attribute("version")).value_or(0);
    if (version > MAP_PACKAGE_VERSION) {
        throw CMapPackageException("Invalid version");
    }
    // Written with "%u": read back all 32 bits.
    m_Flags = ParseUInt32Text(root.Attribute("flags")).value_or(0);

    // The document needs at least one child element before anything else is read.
    const XMLElement* child = root.FirstChildElement();
    if (child == nullptr) {
        throw CMapPackageException("Root element not found");
    }
    // The package folder name is the default name; a "name" child with text replaces it.
    m_Name = packageFolder.filename().string();
    // Children are applied in document order. For a repeated single-value element the last one
    // wins, while repeated custom_files lists append.
    for (; child != nullptr; child = child->NextSiblingElement()) {
        ReadMetadataChild(*child, version, packageFolder);
    }
    return version;
}

void CMapImpl::ReadMetadataChild(const XMLElement& element, int version,
                                 const fs::path& packageFolder)
{
    // The text is read once here, and branches that work from attributes ignore it.
    const char* text = TextOf(element);
    if (Is(element, "uid")) {
        if (text != nullptr) {
            m_UID = ParseUUID(text);
        }
    } else if (Is(element, "uid_base")) {
        if (text != nullptr) {
            m_BaseUID = ParseUUID(text);
        }
    } else if (Is(element, "name")) {
        if (text != nullptr) {
            m_Name = text;
        }
    } else if (Is(element, "fallback_name")) {
        HV_CHECK_TEXT(version <= 4, "iVersion <= 4");
        // Only up to version 4 does this text stand for both source map names.
        if (version <= 4 && text != nullptr) {
            m_SourceTerrainMap = text;
            m_SourceHeightMap = text;
        }
    } else if (Is(element, "description")) {
        if (text != nullptr) {
            m_Description = text;
        }
    } else if (Is(element, "author")) {
        if (text != nullptr) {
            m_Author = text;
        }
    } else if (Is(element, "copyright")) {
        if (text != nullptr) {
            m_Copyright = text;
        }
    } else if (Is(element, "savedate") || Is(element, "simulateddate")) {
        // The date is stored only when the text exists and parses. The element name chooses which
        // member receives it.
        std::optional<int64_t> date = ParseDateText(text);
        if (text != nullptr && date) {
            (Is(element, "savedate") ? m_SaveDate : m_SimulatedDate) = *date;
        }
    } else if (Is(element, "terrainmap")) {
        if (ReadFileElement(element, packageFolder, m_TerrainMapPath, m_TerrainMapSize)) {
            // Content bits come only from elements that name a file. heightmap_lo and heightmap_hi
            // set no bit.
            m_ContentFlags |= MAP_CONTENT_TERRAIN_MAP;
        }
    } else if (Is(element, "heightmap_lo")) {
        ReadFileElement(element, packageFolder, m_LNTHeightMapPath, m_LNTHeightMapSize);
    } else if (Is(element, "heightmap_lo_delta")) {
        if (ReadFileElement(element, packageFolder, m_DeltaLNTHeightMapPath,
                            m_DeltaLNTHeightMapSize)) {
            m_ContentFlags |= MAP_CONTENT_DELTA_LNT;
        }
    } else if (Is(element, "heightmap_hi")) {
        ReadFileElement(element, packageFolder, m_HNTHeightMapPath, m_HNTHeightMapSize);
    } else if (Is(element, "heightmap_hi_delta")) {
        if (ReadFileElement(element, packageFolder, m_DeltaHNTHeightMapPath,
                            m_DeltaHNTHeightMapSize)) {
            m_ContentFlags |= MAP_CONTENT_DELTA_HNT;
        }
    } else if (Is(element, "checksum")) {
        // An unparsable checksum keeps the previous value, 0 by default, and PostLoadInit applies
        // its automatically-created rule only when the checksum is nonzero.
        if (auto checksum = ParseUInt32Text(text)) {
            m_Checksum = *checksum;
        }
    } else if (Is(element, "dimensions")) {
        HV_CHECK_TEXT(version <= 2, "iVersion <= 2");
        // Top-level dimensions count only up to version 2. Later versions read them inside
        // georeference.
        if (version <= 2) {
            ReadDimensions(element, m_GeoInformation);
        }
    } else if (Is(element, "sourcemaps")) {
        HV_CHECK_TEXT(version > 4, "iVersion > 4");
        if (version > 4) {
            const char* terrain = element.Attribute("ter");
            const char* height = element.Attribute("hgt");
            // A missing attribute clears that name instead of keeping an earlier fallback_name.
            m_SourceTerrainMap = terrain != nullptr ? terrain : "";
            m_SourceHeightMap = height != nullptr ? height : "";
        }
    } else if (Is(element, "sourcescenario")) {
        HV_CHECK_TEXT(version > 8, "iVersion > 8");
        if (version > 8) {
            // A missing or unparsable checksum reads as 0, the value WriteMetadata leaves out.
            m_SourceScenarioChecksum = ParseInt32Text(element.Attribute("checksum")).value_or(0);
        }
    } else if (Is(element, "georeference")) {
        ReadGeoreference(element, version);
    } else if (Is(element, "custom_files")) {
        ReadCustomFiles(element);
    }
}

void CMapImpl::ReadGeoreference(const XMLElement& element, int version)
{
    MapGeoInformation& geo = m_GeoInformation;
    geo.lProjection = ParseInt32Text(element.Attribute("projection")).value_or(0);

    // The zone is cleared first, so a missing or over-long utmzone leaves it empty. Copying at
    // most three characters keeps the terminator, e.g. "32U" plus the zero byte.
    std::memset(geo.szUTMZone, 0, sizeof(geo.szUTMZone));
    if (const char* zone = element.Attribute("utmzone")) {
        const size_t length = std::strlen(zone);
        HV_CHECK_TEXT(length < UTM_ZONE_SIZE, "strlen(utmzone) <= 3");
        if (length < UTM_ZONE_SIZE) {
            std::memcpy(geo.szUTMZone, zone, length);
        }
    }

    // Angles are read only up to version 3. From version 4 on, PostLoadInit derives them from the
    // corner.
    if (version <= 3) {
        if (const XMLElement* latitude = element.FirstChildElement("latitude")) {
            ReadAngle(*latitude, "north", geo.latitude);
        }
        if (const XMLElement* longitude = element.FirstChildElement("longitude")) {
            ReadAngle(*longitude, "east", geo.longitude);
        }
    }
    // Missing x or z reads as 0.0.
    if (const XMLElement* corner = element.FirstChildElement("bottomLeftTM")) {
        HV_CHECK_TEXT(version > 3, "iVersion > 3");
        geo.bottomLeftTM.x = ParseDoubleText(corner->Attribute("x")).value_or(0.0);
        geo.bottomLeftTM.z = ParseDoubleText(corner->Attribute("z")).value_or(0.0);
    }
    if (const XMLElement* dimensions = element.FirstChildElement("dimensions")) {
        HV_CHECK_TEXT(version > 2, "iVersion > 2");
        // Missing width or height reads as 0.
        ReadDimensions(*dimensions, geo);
    }
}

void CMapImpl::ReadCustomFiles(const XMLElement& element)
{
    for (const XMLElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        const char* text = TextOf(*child);
        const bool actor = Is(*child, "custom_file");
        // Unknown children and children without text are skipped rather than rejected.
        if (text == nullptr || !(actor || Is(*child, "custom_terrain_texture"))) {
            continue;
        }
        (actor ? m_CustomFiles : m_CustomTerrainTextures)
            .emplace_back(MetadataRelativePath(text),
                          ParseFileSizeText(child->Attribute("filesize")));
    }
}

void CMapImpl::WriteMetadata(XMLDocument& document, const MetadataWriteOptions& options) const
{
    DocumentWriter writer(document);
    // `base` decides which file elements carry a file name.
    const bool base = IsBaseMap();

    XMLElement* root = writer.Add(nullptr, "mappackage");
    root->SetAttribute("version", FormatString("%d", MAP_PACKAGE_VERSION).c_str());
    // Flags are written with "%u", so ReadMetadata's unsigned parse reads back all 32 bits.
    root->SetAttribute("flags", FormatString("%u", m_Flags).c_str());
    if (!options.comment.empty()) {
        // The comment becomes the first child of the root, ahead of "uid".
        root->InsertEndChild(document.NewComment(CommentText(options.comment).c_str()));
    }

    writer.AddText(root, "uid", boost::uuids::to_string(m_UID));
    writer.AddText(root, "uid_base", boost::uuids::to_string(m_BaseUID));
    writer.AddText(root, "name", m_Name);
    // The element is left out when both names are empty; an empty name leaves out its own
    // attribute.
    if (!m_SourceTerrainMap.empty() || !m_SourceHeightMap.empty()) {
        XMLElement* sourceMaps = writer.Add(root, "sourcemaps");
        if (!m_SourceTerrainMap.empty()) {
            sourceMaps->SetAttribute("ter", m_SourceTerrainMap.c_str());
        }
        if (!m_SourceHeightMap.empty()) {
            sourceMaps->SetAttribute("hgt", m_SourceHeightMap.c_str());
        }
    }
    // A zero checksum is left out. A negative one is written as unsigned, e.g. −1 becomes
    // "4294967295".
    if (m_SourceScenarioChecksum != 0) {
        XMLElement* scenario = writer.Add(root, "sourcescenario");
        scenario->SetAttribute(
            "checksum",
            FormatString("%u", static_cast<uint32_t>(m_SourceScenarioChecksum)).c_str());
    }
    writer.AddText(root, "description", m_Description);
    writer.AddText(root, "author", m_Author);
    writer.AddText(root, "copyright", m_Copyright);
    // The save date comes from the options, not from m_SaveDate.
    writer.AddText(root, "savedate", FormatString("%" PRId64, options.saveDateSeconds));
    writer.AddText(root, "simulateddate",
                   FormatString("%" PRId64, m_SimulatedDate / TICKS_PER_SECOND));

    XMLElement* georeference = writer.Add(root, "georeference");
    georeference->SetAttribute("projection",
                               FormatString("%d", m_GeoInformation.lProjection).c_str());
    georeference->SetAttribute("utmzone", ZoneText(m_GeoInformation).c_str());
    XMLElement* corner = writer.Add(georeference, "bottomLeftTM");
    // "%.17g" gives enough digits to reproduce each double exactly.
    corner->SetAttribute("x", FormatString("%.17g", m_GeoInformation.bottomLeftTM.x).c_str());
    corner->SetAttribute("z", FormatString("%.17g", m_GeoInformation.bottomLeftTM.z).c_str());
    XMLElement* dimensions = writer.Add(georeference, "dimensions");
    dimensions->SetAttribute("width", FormatString("%d", m_GeoInformation.lWidth).c_str());
    dimensions->SetAttribute("height", FormatString("%d", m_GeoInformation.lHeight).c_str());

    // The terrain map is named for a base, or for a delta that carries its own. The low and high
    // height maps are named only for a base, and their deltas only for a delta whose content bit
    // is set.
    writer.AddFile(root, "terrainmap", base || (m_ContentFlags & MAP_CONTENT_TERRAIN_MAP),
                   m_TerrainMapPath, m_TerrainMapSize);
    writer.AddFile(root, "heightmap_lo", base, m_LNTHeightMapPath, m_LNTHeightMapSize);
    writer.AddFile(root, "heightmap_lo_delta", !base && (m_ContentFlags & MAP_CONTENT_DELTA_LNT),
                   m_DeltaLNTHeightMapPath, m_DeltaLNTHeightMapSize);
    writer.AddFile(root, "heightmap_hi", base, m_HNTHeightMapPath, m_HNTHeightMapSize);
    writer.AddFile(root, "heightmap_hi_delta", !base && (m_ContentFlags & MAP_CONTENT_DELTA_HNT),
                   m_DeltaHNTHeightMapPath, m_DeltaHNTHeightMapSize);

    // Custom files are written only for a base and only when the options ask for them. Actor files
    // come before terrain textures.
    if (base && options.writeCustomFiles) {
        XMLElement* customFiles = writer.Add(root, "custom_files");
        for (const auto& file : m_CustomFiles) {
            writer.AddCustomFile(customFiles, "custom_file", file.first, file.second);
        }
        for (const auto& file : m_CustomTerrainTextures) {
            writer.AddCustomFile(customFiles, "custom_terrain_texture", file.first, file.second);
        }
    }

    // The checksum is written last and as it is held; nothing here computes it.
    writer.AddText(root, "checksum", FormatString("%u", m_Checksum));
}
