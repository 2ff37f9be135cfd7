// The geodesy tables and zone rules against published reference values: ellipsoid
// definitions (semi-major axis and inverse flattening), the defining parameters of national
// grids, published datum shifts, and the UTM zone exceptions for south-west Norway and
// Svalbard. Every expected number below is a published one, not taken from this code.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "common/geodesy/geodesy.h"
#include "common/geodesy/geodesytables.h"

namespace {

double Dms(int degrees, int minutes, double seconds)
{
    return degrees + minutes / 60.0 + seconds / 3600.0;
}

// Published ellipsoid definitions: a and 1/f; b = a (1 - 1/f).
struct PublishedEllipsoid
{
    const char* name;
    double a;
    double inverseFlattening;
};

constexpr PublishedEllipsoid WGS84{"WGS 84", 6378137.0, 298.257223563};
constexpr PublishedEllipsoid GRS80{"GRS 1980", 6378137.0, 298.257222101};
constexpr PublishedEllipsoid AIRY_1830{"Airy 1830", 6377563.396, 299.3249646};
constexpr PublishedEllipsoid AIRY_MODIFIED{"Airy Modified 1849", 6377340.189, 299.3249646};
constexpr PublishedEllipsoid BESSEL_1841{"Bessel 1841", 6377397.155, 299.1528128};
constexpr PublishedEllipsoid INTERNATIONAL_1924{"International 1924", 6378388.0, 297.0};

void ExpectEllipsoid(int32_t row, const PublishedEllipsoid& published)
{
    ASSERT_GE(row, 0);
    ASSERT_LT(static_cast<size_t>(row), ELLIPSOID_COUNT);
    const EllipsoidRow& e = EllipsoidTable[row];
    EXPECT_EQ(e.a, published.a) << "row " << row << " " << published.name;
    // The table rounds b to about a millimetre.
    EXPECT_NEAR(e.b, published.a * (1.0 - 1.0 / published.inverseFlattening), 1e-3)
        << "row " << row << " " << published.name;
}

} // namespace

TEST(GeodesyReference, EllipsoidRowsMatchTheirDefinitions)
{
    ExpectEllipsoid(WGS84_ELLIPSOID, WGS84);
    ExpectEllipsoid(1, AIRY_1830);
    ExpectEllipsoid(2, AIRY_MODIFIED);
    ExpectEllipsoid(5, BESSEL_1841);
    ExpectEllipsoid(22, GRS80);
    ExpectEllipsoid(26, INTERNATIONAL_1924);
}

TEST(GeodesyReference, ProjectionRowsMatchPublishedGridDefinitions)
{
    const struct
    {
        int row;
        const char* grid;
        double centralMeridian, latitudeOfOrigin, scaleFactor, falseEasting, falseNorthing;
        PublishedEllipsoid ellipsoid;
    } grids[] = {
        // UTM on WGS 84; the zone supplies meridian and false northing.
        {0, "UTM", 0, 0, 0.9996, 500000, 0, WGS84},
        // SWEREF99 / RT90 2.5 gon V emulation.
        {1, "RT90 2.5 gon V emulation", Dms(15, 48, 22.624306), 0, 1.00000561024, 1500064.274,
         -667.711, GRS80},
        // British National Grid.
        {3, "OSGB 1936 National Grid", -2, 49, 0.9996012717, 400000, -100000, AIRY_1830},
        // Irish Grid.
        {4, "Irish Grid", -8, 53.5, 1.000035, 200000, 250000, AIRY_MODIFIED},
        // Dutch RD: origin at Amersfoort, 52 09 22.178 N, 5 23 15.500 E.
        {5, "RD", Dms(5, 23, 15.5), Dms(52, 9, 22.178), 0.9999079, 155000, 463000, BESSEL_1841},
        // Swiss LV03: origin at Bern, 46 57 08.66 N, 7 26 22.50 E.
        {8, "LV03", Dms(7, 26, 22.5), Dms(46, 57, 8.66), 1, 600000, 200000, BESSEL_1841},
        // Finnish KKJ uniform coordinate system (zone 3).
        {9, "KKJ zone 3", 27, 0, 1, 3500000, 0, INTERNATIONAL_1924},
    };
    for (const auto& g : grids) {
        SCOPED_TRACE(g.grid);
        const ProjectionRow& row = ProjectionTable[g.row];
        EXPECT_EQ(row.row, g.row);
        if (g.row != 0) {
            // About 0.1 mm on the ground.
            EXPECT_NEAR(row.centralMeridian, g.centralMeridian, 1e-8);
            EXPECT_NEAR(row.latitudeOfOrigin, g.latitudeOfOrigin, 1e-8);
            EXPECT_EQ(row.falseNorthing, g.falseNorthing);
        }
        EXPECT_EQ(row.scaleFactor, g.scaleFactor);
        EXPECT_EQ(row.falseEasting, g.falseEasting);
        ExpectEllipsoid(row.ellipsoid, g.ellipsoid);
    }
}

TEST(GeodesyReference, DatumRowsMatchPublishedShiftsFromWGS84)
{
    // Published shifts, written here in the direction from WGS84 (position-vector
    // rotations): the Ordnance Survey's ETRS89-to-OSGB36 parameters, and the reverse of
    // EPSG's ED50 (UK offshore), TM65, Amersfoort and CH1903 transformations to WGS84.
    const struct
    {
        int row;
        const char* datum;
        double dX, dY, dZ, rX, rY, rZ, scale;
        double tolerance; // the table rounds some published values
        PublishedEllipsoid ellipsoid;
    } datums[] = {
        {2, "ED50", 89.5, 93.8, 123.1, 0, 0, 0.156, -1.2, 1e-9, INTERNATIONAL_1924},
        {3, "OSGB 1936", -446.448, 125.157, -542.060, -0.1502, -0.2470, -0.8421, 20.4894, 1e-9,
         AIRY_1830},
        {5, "TM65", -482.5, 130.6, -564.6, 1.042, 0.214, 0.631, -8.15, 1e-9, AIRY_MODIFIED},
        {6, "Amersfoort", -565.04, -49.91, -465.84, 0.40939, -0.35971, 1.86849, -4.0772, 1e-4,
         BESSEL_1841},
        {8, "CH1903", -674.374, -15.056, -405.346, 0, 0, 0, 0, 0.05, BESSEL_1841},
    };
    for (const auto& d : datums) {
        SCOPED_TRACE(d.datum);
        const DatumRow& row = DatumTable[d.row];
        EXPECT_EQ(row.row, d.row);
        EXPECT_NEAR(row.dX, d.dX, d.tolerance);
        EXPECT_NEAR(row.dY, d.dY, d.tolerance);
        EXPECT_NEAR(row.dZ, d.dZ, d.tolerance);
        EXPECT_NEAR(row.rX, d.rX, d.tolerance);
        EXPECT_NEAR(row.rY, d.rY, d.tolerance);
        EXPECT_NEAR(row.rZ, d.rZ, d.tolerance);
        EXPECT_NEAR(row.scale, d.scale, d.tolerance);
        ExpectEllipsoid(row.ellipsoid, d.ellipsoid);
    }
    // Each grid uses the datum of its own country.
    EXPECT_EQ(ProjectionTable[3].datum, 3);
    EXPECT_EQ(ProjectionTable[4].datum, 5);
    EXPECT_EQ(ProjectionTable[5].datum, 6);
    EXPECT_EQ(ProjectionTable[8].datum, 8);
}

TEST(GeodesyReference, TransverseMercatorMatchesThePublishedExample)
{
    // The transverse Mercator example of the EPSG guidance on coordinate operations:
    // 50 30 00 N, 00 30 00 E on the British National Grid.
    double northing = 0, easting = 0;
    GeographicToTM(50.5, 0.5, 3, northing, easting);
    EXPECT_NEAR(easting, 577274.99, 0.01);
    EXPECT_NEAR(northing, 69740.50, 0.01);
}

TEST(GeodesyReference, UTMZoneEdgesOfNorwayAndSvalbard)
{
    // The two exceptions to the 6-degree zones: zone 32 widened to 3 E to 12 E between 56 N
    // and 64 N, and the four zones 31, 33, 35 and 37 of band X (72 N to 84 N), split at 9 E,
    // 21 E and 33 E and ending at 42 E. Each lower edge belongs to its zone.
    const double below = 1e-9;
    const struct
    {
        double latitude, longitude;
        const char* zone;
    } cases[] = {
        // South-west Norway.
        {56, 3, "32V"},
        {56 - below, 3, "31U"},
        {64 - below, 3, "32V"},
        {64, 3, "31W"},
        {56, 3 - below, "31V"},
        {60, 12 - below, "32V"},
        {60, 12, "33V"},
        {60, 6 - below, "32V"}, // zone 31 would hold this point elsewhere
        // Svalbard.
        {72, 0, "31X"},
        {72, 0 - below, "30X"},
        {72, 9 - below, "31X"},
        {72, 9, "33X"},
        {78, 21 - below, "33X"},
        {78, 21, "35X"},
        {78, 33 - below, "35X"},
        {78, 33, "37X"},
        {84 - below, 42 - below, "37X"},
        {78, 42, "38X"},
        {72 - below, 9, "32W"},
        {72 - below, 21, "34W"},
    };
    for (const auto& c : cases) {
        char zone[4] = "";
        double northing = 0, easting = 0;
        WGS84ToGrid(c.latitude, c.longitude, 0, northing, easting, zone);
        EXPECT_STREQ(zone, c.zone) << c.latitude << ", " << c.longitude;
    }
}
