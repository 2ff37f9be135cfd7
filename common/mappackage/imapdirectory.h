#pragma once
// The map package directory: every package found below the map package folder, each base
// followed by its deltas. Pointers it hands out are non-owning and stay valid until the next
// Refresh, until CloseMapPackage of that package, or until the directory is destroyed.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include "common/mappackage/imap.h"
#include "common/mappackage/imappackage.h"

class IMapDirectory
{
public:
    using MapList = std::vector<IMap*>;

    // Deletes every package.
    virtual ~IMapDirectory() = default;
    virtual IMap* GetMap(const boost::uuids::uuid& uid) const = 0;
    virtual IMap* GetMapBySourceMaps(const std::string& terrainMap,
                                     const std::string& heightMap) const = 0;
    virtual IMap* GetMapBySourceScenario(int32_t checksum) const = 0;
    // Loads every package of `folder` anew.
    virtual void Refresh(const boost::filesystem::path& folder) = 0;
    // A new base package in memory, optionally copied from `templateMap`.
    virtual IMapPackage* CreateMap(const std::string& name, const IMap* templateMap) = 0;
    virtual IMapPackage* OpenMapPackage(const boost::filesystem::path& metadataFile) = 0;
    virtual void CloseMapPackage(IMapPackage* package) = 0;
    virtual IMapPackage* GetMapPackage(const boost::uuids::uuid& uid) = 0;
    virtual MapList GetMaps(bool publishedOnly) const = 0;
    virtual MapList GetMapsByName(const std::string& name, bool publishedOnly) const = 0;
    virtual MapList GetMapsByAuthor(const std::string& author, bool publishedOnly) const = 0;
    // Both bounds included, in 100 ns units.
    virtual MapList GetMapsBySimulatedDate(int64_t from, int64_t to, bool publishedOnly) const = 0;
    virtual MapList GetMapsBySourceMaps(const std::string& terrainMap, const std::string& heightMap,
                                        bool baseOnly) const = 0;
    virtual IMap* GetDefaultMap() const = 0;
    virtual boost::uuids::uuid GetDefaultMapUID() const = 0;
    virtual boost::uuids::uuid GetNilUID() const = 0;
    virtual boost::filesystem::path GetActorsDirectory(const IMap* map) const = 0;
    virtual boost::filesystem::path GetTerrainDirectory(const IMap* map) const = 0;
};
