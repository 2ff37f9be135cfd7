#pragma once
// A map package that can be changed and saved: `IMap` plus setters, saving, and the
// package's folder and file list.
#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include "common/mappackage/imap.h"

class IMapDirectory;

class IMapPackage : public IMap
{
public:
    // Nil makes the package a base, anything else a delta of that package.
    virtual void SetBaseUID(const boost::uuids::uuid& baseUID) = 0;
    virtual void SetName(const std::string& name) = 0;
    // Each text is a file name or a path; only its lower-case stem is kept.
    virtual void SetSourceMaps(const std::string& terrainMap, const std::string& heightMap) = 0;
    virtual void SetSourceScenarioChecksum(int32_t checksum) = 0;
    virtual void SetDescription(const std::string& description) = 0;
    virtual void SetAuthor(const std::string& author) = 0;
    virtual void SetCopyright(const std::string& copyright) = 0;
    virtual void SetSimulatedDate(int64_t simulatedDate) = 0;
    virtual void SetMapInformation(const GeoInformation& geoInformation) = 0;
    virtual void SetAutoCreatedBase() = 0;
    virtual void SetReservedFlag() = 0;
    virtual void SetLNTHeightMapPath(const boost::filesystem::path& path) = 0;
    virtual void SetDeltaLNTHeightMapPath(const boost::filesystem::path& path) = 0;
    virtual void SetHNTHeightMapPath(const boost::filesystem::path& path) = 0;
    virtual void SetDeltaHNTHeightMapPath(const boost::filesystem::path& path) = 0;
    virtual void SetTerrainMapPath(const boost::filesystem::path& path) = 0;
    // Writes "metadata.mrf" into the folder that holds the package's files; `directory` links
    // a delta to its base again afterwards. An empty comment writes none.
    virtual void CommitToFile(const boost::filesystem::path& target, const IMapDirectory* directory,
                              bool publish, const std::string& comment) = 0;
    // The delta's own folder, or with `baseFolder` the folder of its base package.
    virtual boost::filesystem::path GetPackageDirectory(bool baseFolder) const = 0;
    virtual void ResetChecksum() = 0;
    // Paths relative to the package folder, with the sizes held in the model.
    virtual MapFileList GetFileList() const = 0;
};
