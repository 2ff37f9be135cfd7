#pragma once
// The map package directory: every package below the map package folder, each base followed
// by its deltas, in name order.
#include <memory>
#include <unordered_map>
#include <vector>

#include <boost/functional/hash.hpp>

#include "common/mappackage/imapdirectory.h"
#include "common/mappackage/mapdirectoryexception.h"
#include "common/mappackage/mappackageimpl.h"

// The default base map; every map package folder must hold it.
inline const boost::uuids::uuid DEFAULT_MAP_UID{{0xb0, 0xda, 0x6e, 0x7b, 0xee, 0x0c, 0x42, 0xee,
                                                 0xac, 0xb0, 0xc7, 0x43, 0x89, 0xb7, 0xa0, 0x64}};

class CMapDirectory : public IMapDirectory
{
public:
    CMapDirectory() = default;
    ~CMapDirectory() override = default;
    CMapDirectory(const CMapDirectory&) = delete;
    CMapDirectory& operator=(const CMapDirectory&) = delete;

    IMap* GetMap(const boost::uuids::uuid& uid) const override;
    IMap* GetMapBySourceMaps(const std::string& terrainMap,
                             const std::string& heightMap) const override;
    IMap* GetMapBySourceScenario(int32_t checksum) const override;
    void Refresh(const boost::filesystem::path& folder) override;
    IMapPackage* CreateMap(const std::string& name, const IMap* templateMap) override;
    IMapPackage* OpenMapPackage(const boost::filesystem::path& metadataFile) override;
    void CloseMapPackage(IMapPackage* package) override;
    IMapPackage* GetMapPackage(const boost::uuids::uuid& uid) override;
    MapList GetMaps(bool publishedOnly) const override;
    MapList GetMapsByName(const std::string& name, bool publishedOnly) const override;
    MapList GetMapsByAuthor(const std::string& author, bool publishedOnly) const override;
    MapList GetMapsBySimulatedDate(int64_t from, int64_t to, bool publishedOnly) const override;
    MapList GetMapsBySourceMaps(const std::string& terrainMap, const std::string& heightMap,
                                bool baseOnly) const override;
    IMap* GetDefaultMap() const override;
    boost::uuids::uuid GetDefaultMapUID() const override { return DEFAULT_MAP_UID; }
    boost::uuids::uuid GetNilUID() const override { return {}; }
    boost::filesystem::path GetActorsDirectory(const IMap* map) const override;
    boost::filesystem::path GetTerrainDirectory(const IMap* map) const override;

    // Loads the base package of `packageFolder` and then its deltas; false when the base is
    // missing or fails. A failing package is logged and skipped.
    bool CreateMapImpl(const boost::filesystem::path& packageFolder);

    static void LogMapPackageCreateException(const boost::filesystem::path& metadataFile,
                                             const std::exception& exception, bool delta);
    static void LogMapPackageVerifyException(const boost::filesystem::path& metadataFile,
                                             const CMapPackageVerificationException& exception,
                                             bool delta);

private:
    // Loads one package and appends it; a failure is logged and gives false.
    bool LoadPackage(const boost::filesystem::path& metadataFile, bool delta);
    // Appends a package and indexes it by UUID; returns it.
    CMapImpl* Add(std::unique_ptr<CMapImpl> map);
    CMapImpl* FindMap(const boost::uuids::uuid& uid) const;
    // The folder of `map`'s base package, the base taken from this directory for a delta.
    boost::filesystem::path BaseFolderOf(const IMap* map) const;
    template <typename Match> MapList Select(Match match) const;

    std::vector<std::unique_ptr<CMapImpl>> m_Maps;
    // Every held package by UUID, in the order of m_Maps: a lookup answers the first package
    // with that UUID, as a walk through m_Maps would, in constant time. A package's UUID never
    // changes once it is held.
    std::unordered_map<boost::uuids::uuid, std::vector<CMapImpl*>, boost::hash<boost::uuids::uuid>>
        m_ByUID;
};

// An empty map package directory, for the executive.
std::unique_ptr<IMapDirectory> CreateMapDirectory();
