#pragma once
// The one implementation of the map package model.
#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include "common/mappackage/imapdirectory.h"
#include "common/mappackage/imappackage.h"
#include "common/mappackage/mappackageexception.h"

class CLetterCaseFinder;

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
} // namespace tinyxml2

// Which files a delta carries itself (always 0 for a base).
constexpr uint32_t MAP_CONTENT_DELTA_LNT = 1;
constexpr uint32_t MAP_CONTENT_DELTA_HNT = 2;
constexpr uint32_t MAP_CONTENT_TERRAIN_MAP = 4;

// Bits of the metadata root attribute "flags".
constexpr uint32_t MAP_FLAG_AUTOCREATED_BASE = 1;
constexpr uint32_t MAP_FLAG_RESERVED = 2;

// What the metadata writer takes besides the model.
struct MetadataWriteOptions
{
    // Written as an XML comment first when not empty.
    std::string comment;
    // The "savedate" text, in whole seconds since 1970.
    int64_t saveDateSeconds = 0;
    // Write the "custom_files" element (a base whose "actors" or "terrain" folder exists).
    bool writeCustomFiles = false;
};

class CMapImpl : public IMapPackage
{
public:
    // A new, empty, unpublished base package with a random UUID, dated now.
    CMapImpl();
    // Loads and verifies the package of `metadataFile`; `directory` finds a delta's base.
    CMapImpl(const boost::filesystem::path& metadataFile, const IMapDirectory* directory);
    ~CMapImpl() override = default;

    // Reads a ".mrf" metadata file without verifying anything; false when it is not a
    // readable "mappackage" document.
    static bool GetUnverifiedMetadataInformation(const boost::filesystem::path& metadataFile,
                                                 std::string& name, std::string& author,
                                                 std::string& description, boost::uuids::uuid& uid,
                                                 boost::uuids::uuid& baseUID, bool& published,
                                                 std::string& sourceHeightMap,
                                                 std::string& sourceTerrainMap,
                                                 MapFileList& fileList, uint64_t& totalSize);

    // IMap
    uint32_t GetChecksum() const override { return m_Checksum; }
    boost::uuids::uuid GetUID() const override { return m_UID; }
    bool IsAutoCreatedBase() const override { return (m_Flags & MAP_FLAG_AUTOCREATED_BASE) != 0; }
    bool IsReservedFlagSet() const override { return (m_Flags & MAP_FLAG_RESERVED) != 0; }
    bool IsBaseMap() const override;
    boost::uuids::uuid GetBaseUID() const override { return m_BaseUID; }
    std::string GetSourceTerrainMap() const override { return m_SourceTerrainMap; }
    std::string GetSourceHeightMap() const override { return m_SourceHeightMap; }
    int32_t GetSourceScenarioChecksum() const override { return m_SourceScenarioChecksum; }
    std::string GetName() const override { return m_Name; }
    std::string GetDescription() const override { return m_Description; }
    std::string GetAuthor() const override { return m_Author; }
    std::string GetCopyright() const override { return m_Copyright; }
    int64_t GetSaveDate() const override { return m_SaveDate; }
    int64_t GetSimulatedDate() const override { return m_SimulatedDate; }
    int32_t GetWidth() const override { return m_GeoInformation.lWidth; }
    int32_t GetHeight() const override { return m_GeoInformation.lHeight; }
    GeoInformation GetMapInformation() const override { return m_GeoInformation; }
    boost::filesystem::path GetLNTHeightMapPath() const override { return m_LNTHeightMapPath; }
    boost::filesystem::path GetDeltaLNTHeightMapPath() const override
    {
        return m_DeltaLNTHeightMapPath;
    }
    boost::filesystem::path GetHNTHeightMapPath() const override { return m_HNTHeightMapPath; }
    boost::filesystem::path GetDeltaHNTHeightMapPath() const override
    {
        return m_DeltaHNTHeightMapPath;
    }
    boost::filesystem::path GetTerrainMapPath() const override { return m_TerrainMapPath; }

    // IMapPackage
    void SetBaseUID(const boost::uuids::uuid& baseUID) override { m_BaseUID = baseUID; }
    void SetName(const std::string& name) override { m_Name = name; }
    void SetSourceMaps(const std::string& terrainMap, const std::string& heightMap) override;
    void SetSourceScenarioChecksum(int32_t checksum) override
    {
        m_SourceScenarioChecksum = checksum;
    }
    void SetDescription(const std::string& description) override { m_Description = description; }
    void SetAuthor(const std::string& author) override { m_Author = author; }
    void SetCopyright(const std::string& copyright) override { m_Copyright = copyright; }
    void SetSimulatedDate(int64_t simulatedDate) override { m_SimulatedDate = simulatedDate; }
    void SetMapInformation(const GeoInformation& geoInformation) override;
    void SetAutoCreatedBase() override { m_Flags |= MAP_FLAG_AUTOCREATED_BASE; }
    void SetReservedFlag() override { m_Flags |= MAP_FLAG_RESERVED; }
    void SetLNTHeightMapPath(const boost::filesystem::path& path) override
    {
        m_LNTHeightMapPath = path;
    }
    void SetDeltaLNTHeightMapPath(const boost::filesystem::path& path) override;
    void SetHNTHeightMapPath(const boost::filesystem::path& path) override
    {
        m_HNTHeightMapPath = path;
    }
    void SetDeltaHNTHeightMapPath(const boost::filesystem::path& path) override;
    void SetTerrainMapPath(const boost::filesystem::path& path) override;
    void CommitToFile(const boost::filesystem::path& target, const IMapDirectory* directory,
                      bool publish, const std::string& comment) override;
    boost::filesystem::path GetPackageDirectory(bool baseFolder) const override;
    void ResetChecksum() override { m_Checksum = 0; }
    MapFileList GetFileList() const override;

    // Steps of loading, also used by saving.
    bool PostLoadInit(int version);
    uint32_t FindChecksum(int version) const;
    bool VerifyChecksum(int version) const;
    static uint64_t FindFileSize(const boost::filesystem::path& path);
    void LinkUpDelta(const IMapDirectory* directory);
    // Throws CMapPackageVerificationException naming the listed artwork that is missing; names
    // that differ in letter case are found through `finder`.
    void VerifyArtwork(CLetterCaseFinder& finder);
    bool VerifyClassInvariant() const;

    // Reads the children of a "mappackage" root into the model, by the rules and version
    // gates of the document; relative file names are joined to `packageFolder`. Returns the
    // document version. Throws CMapPackageException for an invalid version, a root without
    // children and a file name that would leave the package folder.
    int ReadMetadata(const tinyxml2::XMLElement& root,
                     const boost::filesystem::path& packageFolder);
    // Builds a version 10 document from the model as it is held into an empty `document`.
    void WriteMetadata(tinyxml2::XMLDocument& document, const MetadataWriteOptions& options) const;

private:
    // A delta's own height map: stored with its content bit; ignored on a base.
    void SetOwnDeltaFile(const boost::filesystem::path& path, boost::filesystem::path& member,
                         uint32_t contentBit, const char* missingMessage);
    void ReadMetadataChild(const tinyxml2::XMLElement& element, int version,
                           const boost::filesystem::path& packageFolder);
    void ReadGeoreference(const tinyxml2::XMLElement& element, int version);
    void ReadCustomFiles(const tinyxml2::XMLElement& element);

    uint32_t m_ContentFlags = 0;
    boost::filesystem::path m_LNTHeightMapPath;
    uint64_t m_LNTHeightMapSize = 0;
    boost::filesystem::path m_DeltaLNTHeightMapPath;
    uint64_t m_DeltaLNTHeightMapSize = 0;
    boost::filesystem::path m_HNTHeightMapPath;
    uint64_t m_HNTHeightMapSize = 0;
    boost::filesystem::path m_DeltaHNTHeightMapPath;
    uint64_t m_DeltaHNTHeightMapSize = 0;
    boost::filesystem::path m_TerrainMapPath;
    uint64_t m_TerrainMapSize = 0;
    MapFileList m_CustomFiles;
    MapFileList m_CustomTerrainTextures;
    boost::uuids::uuid m_UID{};
    boost::uuids::uuid m_BaseUID{};
    std::string m_Name;
    std::string m_SourceTerrainMap;
    std::string m_SourceHeightMap;
    int32_t m_SourceScenarioChecksum = 0;
    uint32_t m_Flags = 0;
    std::string m_Description;
    std::string m_Author;
    std::string m_Copyright;
    GeoInformation m_GeoInformation;
    int64_t m_SaveDate = 0;
    int64_t m_SimulatedDate = 0;
    uint32_t m_Checksum = 0;
};
