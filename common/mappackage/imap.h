/*
 * Abstract read side of a map package; IMapPackage adds setters and saving, and IMapDirectory
 * hands out pointers to it and searches packages by source maps, source scenario checksum, name,
 * author and simulated date.
 */
#pragma once
// Read-only view of one map package's metadata. Every getter returns a copy.
#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include "common/mappackage/mapvaluetypes.h"

class IMap
{
public:
    using DMSAngle = MapDMSAngle;
    using TMPoint = MapTMPoint;
    using GeoInformation = MapGeoInformation;

    // 0 for an unpublished package.
    virtual uint32_t GetChecksum() const = 0;
    virtual ~IMap() = default;
    virtual boost::uuids::uuid GetUID() const = 0;
    virtual bool IsAutoCreatedBase() const = 0;
    virtual bool IsReservedFlagSet() const = 0;
    virtual bool IsBaseMap() const = 0;
    // Nil for a base; for a delta, the UID of its base, as SetBaseUID stores it.
    virtual boost::uuids::uuid GetBaseUID() const = 0;
    // Lower-case stems, as SetSourceMaps keeps them.
    virtual std::string GetSourceTerrainMap() const = 0;
    virtual std::string GetSourceHeightMap() const = 0;
    virtual int32_t GetSourceScenarioChecksum() const = 0;
    virtual std::string GetName() const = 0;
    virtual std::string GetDescription() const = 0;
    virtual std::string GetAuthor() const = 0;
    virtual std::string GetCopyright() const = 0;
    // Dates in 100 ns units since 1970-01-01 00:00 UTC.
    virtual int64_t GetSaveDate() const = 0;
    virtual int64_t GetSimulatedDate() const = 0;
    virtual int32_t GetWidth() const = 0;
    virtual int32_t GetHeight() const = 0;
    virtual GeoInformation GetMapInformation() const = 0;
    // After CommitToFile, the paths that the package's kind uses name files in the folder of the
    // saved metadata file.
    virtual boost::filesystem::path GetLNTHeightMapPath() const = 0;
    virtual boost::filesystem::path GetDeltaLNTHeightMapPath() const = 0;
    virtual boost::filesystem::path GetHNTHeightMapPath() const = 0;
    virtual boost::filesystem::path GetDeltaHNTHeightMapPath() const = 0;
    virtual boost::filesystem::path GetTerrainMapPath() const = 0;
};
