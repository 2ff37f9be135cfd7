#pragma once
// The constant tables behind the coordinate conversions: projections, datum shifts from WGS84
// and reference ellipsoids.
#include <cstddef>
#include <cstdint>

struct ProjectionRow
{
    int32_t row;
    int32_t datum;
    double centralMeridian;  // degrees
    double latitudeOfOrigin; // degrees
    double scaleFactor;
    double falseEasting;  // metres
    double falseNorthing; // metres
    int32_t ellipsoid;
};

struct DatumRow
{
    int32_t row;
    double dX, dY, dZ; // metres
    double rX, rY, rZ; // arc-seconds
    double scale;      // parts per million
    int32_t ellipsoid;
};

struct EllipsoidRow
{
    int32_t row;
    double a; // semi-major axis, metres
    double b; // semi-minor axis, metres
};

constexpr size_t PROJECTION_COUNT = 11;
constexpr size_t DATUM_COUNT = 11;
constexpr size_t ELLIPSOID_COUNT = 42;
// The ellipsoid on the WGS84 side of every datum shift.
constexpr int32_t WGS84_ELLIPSOID = 41;

extern const ProjectionRow ProjectionTable[PROJECTION_COUNT];
extern const DatumRow DatumTable[DATUM_COUNT];
extern const EllipsoidRow EllipsoidTable[ELLIPSOID_COUNT];
