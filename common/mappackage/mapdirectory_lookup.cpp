// Lookups and lists of the map package directory.
#include <locale>
#include <strings.h>

#include <boost/algorithm/string/predicate.hpp>

#include "common/mappackage/mapdirectory.h"
#include "common/mappackage/mapfolders.h"
#include "common/system/constants.h"

namespace fs = boost::filesystem;

namespace {

// Case is ignored under the global locale. The argument is compared whole, as given, and is not
// reduced to a stem the way SetSourceMaps reduces stored names.
bool SameStem(const std::string& a, const std::string& b)
{
    return boost::algorithm::iequals(a, b, std::locale());
}

// Compares only up to the first null byte of each string.
bool SameAsciiText(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// A package with checksum 0 counts as unpublished.
bool IsPublished(const IMap& map)
{
    return map.GetChecksum() != 0;
}

} // namespace

// The front entry is the first package added with this UUID, and it exists because CloseMapPackage
// removes vectors that become empty.
CMapImpl* CMapDirectory::FindMap(const boost::uuids::uuid& uid) const
{
    auto indexed = m_ByUID.find(uid);
    return indexed == m_ByUID.end() ? nullptr : indexed->second.front();
}

IMap* CMapDirectory::GetMap(const boost::uuids::uuid& uid) const
{
    return FindMap(uid);
}

IMapPackage* CMapDirectory::GetMapPackage(const boost::uuids::uuid& uid)
{
    return FindMap(uid);
}

IMap* CMapDirectory::GetDefaultMap() const
{
    return GetMap(GetDefaultMapUID());
}

// Two passes: first a package, base or delta, that matches both the terrain and the height map;
// failing that, the first base that matches the terrain map alone, whatever its height map. A
// query matching only a delta's terrain map therefore gives nullptr unless some base also matches.
IMap* CMapDirectory::GetMapBySourceMaps(const std::string& terrainMap,
                                        const std::string& heightMap) const
{
    for (const auto& map : m_Maps) {
        if (SameStem(map->GetSourceTerrainMap(), terrainMap) &&
            SameStem(map->GetSourceHeightMap(), heightMap)) {
            return map.get();
        }
    }
    for (const auto& map : m_Maps) {
        if (map->IsBaseMap() && SameStem(map->GetSourceTerrainMap(), terrainMap)) {
            return map.get();
        }
    }
    return nullptr;
}

// The first match in m_Maps order wins: folder name order, then packages opened or created later.
IMap* CMapDirectory::GetMapBySourceScenario(int32_t checksum) const
{
    for (const auto& map : m_Maps) {
        if (map->GetSourceScenarioChecksum() == checksum) {
            return map.get();
        }
    }
    return nullptr;
}

// The result keeps the order of m_Maps.
template <typename Match> IMapDirectory::MapList CMapDirectory::Select(Match match) const
{
    MapList maps;
    for (const auto& map : m_Maps) {
        if (match(*map)) {
            maps.push_back(map.get());
        }
    }
    return maps;
}

IMapDirectory::MapList CMapDirectory::GetMaps(bool publishedOnly) const
{
    return Select([&](const IMap& map) { return !publishedOnly || IsPublished(map); });
}

IMapDirectory::MapList CMapDirectory::GetMapsByName(const std::string& name,
                                                    bool publishedOnly) const
{
    return Select([&](const IMap& map) {
        return (!publishedOnly || IsPublished(map)) && SameAsciiText(map.GetName(), name);
    });
}

IMapDirectory::MapList CMapDirectory::GetMapsByAuthor(const std::string& author,
                                                      bool publishedOnly) const
{
    return Select([&](const IMap& map) {
        return (!publishedOnly || IsPublished(map)) && SameAsciiText(map.GetAuthor(), author);
    });
}

IMapDirectory::MapList CMapDirectory::GetMapsBySimulatedDate(int64_t from, int64_t to,
                                                             bool publishedOnly) const
{
    return Select([&](const IMap& map) {
        const int64_t date = map.GetSimulatedDate();
        return (!publishedOnly || IsPublished(map)) && from <= date && date <= to;
    });
}

// Unlike the other lists, this one always leaves out unpublished packages. An empty query string
// matches nothing for its field, so with both empty the list is empty.
IMapDirectory::MapList CMapDirectory::GetMapsBySourceMaps(const std::string& terrainMap,
                                                          const std::string& heightMap,
                                                          bool baseOnly) const
{
    return Select([&](const IMap& map) {
        if (!IsPublished(map) || (baseOnly && !map.IsBaseMap())) {
            return false;
        }
        return (!terrainMap.empty() && SameStem(map.GetSourceTerrainMap(), terrainMap)) ||
               (!heightMap.empty() && SameStem(map.GetSourceHeightMap(), heightMap));
    });
}

// A delta's base is looked up in this directory by its base UUID, so the base must be held here or
// this throws.
fs::path CMapDirectory::BaseFolderOf(const IMap* map) const
{
    if (map == nullptr) {
        throw CMapDirectoryException("nullptr map");
    }
    const IMap* base = map->IsBaseMap() ? map : GetMap(map->GetBaseUID());
    if (base == nullptr) {
        throw CMapDirectoryException("base map of delta map not found");
    }
    return BasePackageFolder(*base);
}

fs::path CMapDirectory::GetActorsDirectory(const IMap* map) const
{
    return BaseFolderOf(map) / ACTORS_FOLDER;
}

fs::path CMapDirectory::GetTerrainDirectory(const IMap* map) const
{
    return BaseFolderOf(map) / TERRAIN_FOLDER;
}
