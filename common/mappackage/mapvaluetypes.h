#pragma once
// Value types and limits of a map package's metadata, kept apart from the interfaces so the
// geodesy functions can use them. `IMap` names them `IMap::DMSAngle`, `IMap::TMPoint` and
// `IMap::GeoInformation`.
#include <cstdint>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

// Smallest and largest map width and height, in map units.
constexpr uint32_t MIN_MAP_DIM = 1024;
constexpr uint32_t MAX_MAP_DIM = 16384;
// Metres per map unit.
constexpr float MAP_UNIT_SIZE = 12.484608f;
// Metadata version that is written, and the highest that is read.
constexpr int MAP_PACKAGE_VERSION = 10;

// An angle in degrees, minutes and seconds; bPositive means north or east.
struct MapDMSAngle
{
    int32_t lDegrees = 0;
    int32_t lMinutes = 0;
    float fSeconds = 0.0f;
    bool bPositive = false;
};

// A transverse Mercator point in metres: x is the easting, z the northing.
struct MapTMPoint
{
    double x = 0.0;
    double z = 0.0;

    bool operator==(const MapTMPoint& other) const { return x == other.x && z == other.z; }
    bool operator!=(const MapTMPoint& other) const { return !(*this == other); }
};

// Capacity of the zone text, terminator included.
constexpr size_t UTM_ZONE_SIZE = 4;

// The georeference of a map, copied by value.
struct MapGeoInformation
{
    MapDMSAngle latitude;
    MapDMSAngle longitude;
    int32_t lProjection = 0;
    char szUTMZone[UTM_ZONE_SIZE] = {};
    int32_t lWidth = 0;
    int32_t lHeight = 0;
    MapTMPoint bottomLeftTM;
    MapTMPoint topRightTM;
};

// Files of a package: paths with their sizes in bytes.
using MapFileList = std::vector<std::pair<boost::filesystem::path, uint64_t>>;
