/*
 * Builds and edits the model of one map package. A new package gets a random UUID and the current
 * time as both its save date and its simulated date. Whether a package is a base or a delta
 * depends only on whether its base UUID is nil, so that UUID must be set before the path setters.
 * Those setters make a delta name its own files and record each one in the content flags. The
 * flags then decide a delta's folder, its file list and whether the invariant holds.
 */
#include "common/mappackage/mappackageimpl.h"

#include <chrono>
#include <locale>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/uuid/random_generator.hpp>

#include "common/mappackage/mapcheck.h"
#include "common/mappackage/mapfolders.h"
#include "common/mappackage/metadatavalues.h"
#include "common/system/constants.h"

namespace fs = boost::filesystem;

namespace {

// Ticks are 100 ns since the system clock's epoch, so one second is 10,000,000 ticks.
int64_t CurrentTime100ns()
{
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The lower-case stem of a file name or path.
std::string SourceMapStem(const std::string& text)
{
    // "Hills.ter" becomes "hills".
    return boost::algorithm::to_lower_copy(NormaliseSeparators(text).stem().string(),
                                           std::locale());
}

// The cast turns a negative dimension into a large unsigned value. It then passes this lower bound
// but fails DimensionAtMost whenever MAX_MAP_DIM is below 2^31.
bool DimensionAtLeast(int32_t value, uint32_t limit)
{
    return static_cast<uint32_t>(value) >= limit;
}

bool DimensionAtMost(int32_t value, uint32_t limit)
{
    return static_cast<uint32_t>(value) <= limit;
}

} // namespace

// m_SimulatedDate can copy m_SaveDate only if m_SaveDate is declared first, since members are
// initialised in declaration order.
CMapImpl::CMapImpl()
    : m_UID(boost::uuids::random_generator()()), m_SaveDate(CurrentTime100ns()),
      m_SimulatedDate(m_SaveDate)
{
}

bool CMapImpl::IsBaseMap() const
{
    return GetBaseUID().is_nil();
}

void CMapImpl::SetSourceMaps(const std::string& terrainMap, const std::string& heightMap)
{
    m_SourceTerrainMap = SourceMapStem(terrainMap);
    m_SourceHeightMap = SourceMapStem(heightMap);
}

// Width and height must each lie within MIN_MAP_DIM..MAX_MAP_DIM, and the two corners must differ.
void CMapImpl::SetMapInformation(const GeoInformation& geoInformation)
{
    HV_CHECK_TEXT(DimensionAtLeast(geoInformation.lWidth, MIN_MAP_DIM),
                  "geoInformation.lWidth >= MIN_MAP_DIM");
    HV_CHECK_TEXT(DimensionAtLeast(geoInformation.lHeight, MIN_MAP_DIM),
                  "geoInformation.lHeight >= MIN_MAP_DIM");
    HV_CHECK_TEXT(DimensionAtMost(geoInformation.lWidth, MAX_MAP_DIM),
                  "geoInformation.lWidth <= MAX_MAP_DIM");
    HV_CHECK_TEXT(DimensionAtMost(geoInformation.lHeight, MAX_MAP_DIM),
                  "geoInformation.lHeight <= MAX_MAP_DIM");
    HV_CHECK_TEXT(geoInformation.bottomLeftTM != geoInformation.topRightTM,
                  "geoInformation.bottomLeftTM != geoInformation.topRightTM");
    m_GeoInformation = geoInformation;
}

void CMapImpl::SetDeltaLNTHeightMapPath(const fs::path& path)
{
    SetOwnDeltaFile(path, m_DeltaLNTHeightMapPath, MAP_CONTENT_DELTA_LNT, "No dlnt specified!");
}

void CMapImpl::SetDeltaHNTHeightMapPath(const fs::path& path)
{
    SetOwnDeltaFile(path, m_DeltaHNTHeightMapPath, MAP_CONTENT_DELTA_HNT, "No dhnt specified!");
}

// On a base map the path is ignored and the flags stay zero, as VerifyClassInvariant requires. An
// empty path on a delta throws before anything changes.
void CMapImpl::SetOwnDeltaFile(const fs::path& path, fs::path& member, uint32_t contentBit,
                               const char* missingMessage)
{
    if (IsBaseMap()) {
        return;
    }
    if (path.empty()) {
        throw CMapPackageException(missingMessage);
    }
    member = path;
    m_ContentFlags |= contentBit;
}

// A base map stores any path, even an empty one. A delta must get a non-empty path, which also
// sets its terrain content bit.
void CMapImpl::SetTerrainMapPath(const fs::path& path)
{
    if (!IsBaseMap()) {
        if (path.empty()) {
            throw CMapPackageException("No terrain map specified!");
        }
        m_ContentFlags |= MAP_CONTENT_TERRAIN_MAP;
    }
    m_TerrainMapPath = path;
}

// A delta finds its folder from its own file, tried in the order terrain map, delta LNT, delta
// HNT. For "/m/A/deltas/d1/x" this gives "/m/A/deltas/d1", or "/m/A" with `baseFolder` set. A base
// map ignores `baseFolder`.
fs::path CMapImpl::GetPackageDirectory(bool baseFolder) const
{
    if (IsBaseMap()) {
        return BasePackageFolder(*this);
    }
    fs::path ownFile;
    if (m_ContentFlags & MAP_CONTENT_TERRAIN_MAP) {
        ownFile = m_TerrainMapPath;
    } else if (m_ContentFlags & MAP_CONTENT_DELTA_LNT) {
        ownFile = m_DeltaLNTHeightMapPath;
    } else if (m_ContentFlags & MAP_CONTENT_DELTA_HNT) {
        ownFile = m_DeltaHNTHeightMapPath;
    } else {
        throw CMapPackageException("Could not locate base directory!");
    }
    fs::path deltaFolder = ownFile.parent_path();
    // delta folder -> "deltas" -> base package folder
    return baseFolder ? deltaFolder.parent_path().parent_path() : deltaFolder;
}

// The metadata file is listed with size 0. A base map always lists its terrain and LNT files, even
// when their paths are empty, and lists its HNT file only when it has one. Custom actor and
// texture files are listed under their folder names.
MapFileList CMapImpl::GetFileList() const
{
    MapFileList files;
    files.emplace_back(METADATA_MRF, 0);
    if (IsBaseMap()) {
        files.emplace_back(m_TerrainMapPath.filename(), m_TerrainMapSize);
        files.emplace_back(m_LNTHeightMapPath.filename(), m_LNTHeightMapSize);
        if (!m_HNTHeightMapPath.empty()) {
            files.emplace_back(m_HNTHeightMapPath.filename(), m_HNTHeightMapSize);
        }
        for (const auto& file : m_CustomFiles) {
            files.emplace_back(ACTORS_FOLDER / file.first, file.second);
        }
        for (const auto& file : m_CustomTerrainTextures) {
            files.emplace_back(TERRAIN_FOLDER / file.first, file.second);
        }
        return files;
    }
    if (m_ContentFlags & MAP_CONTENT_TERRAIN_MAP) {
        files.emplace_back(m_TerrainMapPath.filename(), m_TerrainMapSize);
    }
    if (m_ContentFlags & MAP_CONTENT_DELTA_LNT) {
        files.emplace_back(m_DeltaLNTHeightMapPath.filename(), m_DeltaLNTHeightMapSize);
    }
    if (m_ContentFlags & MAP_CONTENT_DELTA_HNT) {
        files.emplace_back(m_DeltaHNTHeightMapPath.filename(), m_DeltaHNTHeightMapSize);
    }
    return files;
}

// A base must have no content flags and an LNT height map. A delta must carry at least one file.
// Any delta height map path that is set must have its content bit set too.
bool CMapImpl::VerifyClassInvariant() const
{
    if (IsBaseMap()) {
        if (m_ContentFlags != 0 || m_LNTHeightMapPath.empty()) {
            return false;
        }
    } else if (m_ContentFlags == 0) {
        return false;
    }
    if (!m_DeltaLNTHeightMapPath.empty() && !(m_ContentFlags & MAP_CONTENT_DELTA_LNT)) {
        return false;
    }
    if (!m_DeltaHNTHeightMapPath.empty() && !(m_ContentFlags & MAP_CONTENT_DELTA_HNT)) {
        return false;
    }
    return true;
}
