/*
 * Tests the geodesy functions: the UTM latitude band letter, the split of decimal degrees into
 * degrees, minutes and seconds, transverse Mercator on projection rows, and the zone that
 * WGS84ToGrid picks, keeps or uses. It also covers grid round trips for every projection row,
 * datum shifts there and back, and hostile input. A call with a bad projection index is expected
 * to log a failed check on the "assertion" logger and return zeroed results rather than abort.
 * FailedChecks counts those lines through a capturing log, so a test can require exactly one
 * report per bad call.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "common/geodesy/geodesy.h"
#include "tests/support/capturing_logger.h"

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

double Dms(int degrees, int minutes, double seconds)
{
    return degrees + minutes / 60.0 + seconds / 3600.0;
}

// Counts the captured lines that match the failed-check text and the "assertion" logger name.
size_t FailedChecks(const CapturedLog& log)
{
    return log.Matching("Assertion failed!", "assertion").size();
}

} // namespace

TEST(GeodesyBand, EdgesOfTheBands)
{
    // Band X reaches up to 84 inclusive and band C down to -80 inclusive. Just beyond either end,
    // and for NaN, infinity or huge values, the letter is 'Z'. A latitude of 0 belongs to N, and
    // -0.1 to M.
    const struct
    {
        double latitude;
        char band;
    } cases[] = {{84, 'X'},   {84.1, 'Z'},  {-80, 'C'}, {0, 'N'},   {-0.1, 'M'},   {72, 'X'},
                 {71.9, 'W'}, {-80.1, 'Z'}, {NaN, 'Z'}, {Inf, 'Z'}, {-1e300, 'Z'}, {56, 'V'}};
    for (const auto& c : cases) {
        EXPECT_EQ(UTMLatitudeBand(c.latitude), c.band) << c.latitude;
    }
}

TEST(GeodesyDegMinSec, SplitsAndLimits)
{
    // -45.2575 splits as 45 degrees, then 0.2575 * 60 = 15.45 minutes, so 15 minutes and 0.45 * 60
    // = 27 seconds, southern. Latitude 95 and longitude 181 give a zero angle but keep their sign
    // flag. NaN gives zero with the flag false, 1e300 zero with the flag true.
    const struct
    {
        double latitude, longitude;
        int latDeg, latMin;
        float latSec;
        bool north;
        int lonDeg, lonMin;
        float lonSec;
        bool east;
    } cases[] = {
        {0, 0, 0, 0, 0.0f, false, 0, 0, 0.0f, false},
        {51.5, -0.5, 51, 30, 0.0f, true, 0, 30, 0.0f, false},
        {95, 180, 0, 0, 0.0f, true, 180, 0, 0.0f, true}, // beyond 90: zero angle
        {-45.2575, 181, 45, 15, 27.0f, false, 0, 0, 0.0f, true},
        {NaN, -Inf, 0, 0, 0.0f, false, 0, 0, 0.0f, false},
        {1e300, Inf, 0, 0, 0.0f, true, 0, 0, 0.0f, true},
    };
    for (const auto& c : cases) {
        MapDMSAngle lat, lon;
        DecimalToDegMinSec(c.latitude, c.longitude, lat, lon);
        EXPECT_EQ(lat.lDegrees, c.latDeg) << c.latitude;
        EXPECT_EQ(lat.lMinutes, c.latMin) << c.latitude;
        EXPECT_NEAR(lat.fSeconds, c.latSec, 1e-3) << c.latitude;
        EXPECT_EQ(lat.bPositive, c.north) << c.latitude;
        EXPECT_EQ(lon.lDegrees, c.lonDeg) << c.longitude;
        EXPECT_EQ(lon.lMinutes, c.lonMin) << c.longitude;
        EXPECT_NEAR(lon.fSeconds, c.lonSec, 1e-3) << c.longitude;
        EXPECT_EQ(lon.bPositive, c.east) << c.longitude;
    }
}

TEST(GeodesyTM, OrdnanceSurveyWorkedExampleOnRow3)
{
    // National Grid worked example on the Airy 1830 ellipsoid.
    double northing = 0, easting = 0;
    // Row 3 is expected to be the National Grid on Airy 1830. Forward the test allows 0.01 m; back
    // it allows 1e-7 degrees, about a centimetre of latitude.
    GeographicToTM(Dms(52, 39, 27.2531), Dms(1, 43, 4.5177), 3, northing, easting);
    EXPECT_NEAR(easting, 651409.903, 0.01);
    EXPECT_NEAR(northing, 313177.270, 0.01);

    double latitude = 0, longitude = 0;
    // The inverse takes northing before easting, the same order in which the forward call returns
    // them.
    TMToGeographic(313177.270, 651409.903, 3, latitude, longitude);
    EXPECT_NEAR(latitude, Dms(52, 39, 27.2531), 1e-7);
    EXPECT_NEAR(longitude, Dms(1, 43, 4.5177), 1e-7);
}

TEST(GeodesyTM, OriginsOfRows)
{
    // The outputs start non-zero, so an untouched result fails. The true origin, 49 N 2 W, must
    // map exactly to the false easting and false northing.
    double northing = 1, easting = 1;
    GeographicToTM(49, -2, 3, northing, easting);
    EXPECT_NEAR(easting, 400000, 1e-6);
    EXPECT_NEAR(northing, -100000, 1e-6);

    char zone[4] = "";
    // Zone 31's central meridian is 3 E, so a point there on the equator gets easting 500000 and
    // northing 0 in band N.
    WGS84ToGrid(0, 3, 0, northing, easting, zone);
    EXPECT_STREQ(zone, "31N");
    EXPECT_NEAR(easting, 500000, 1e-6);
    EXPECT_NEAR(northing, 0, 1e-6);
}

TEST(GeodesyZone, ChosenOrKept)
{
    // Longitude 180 gives zone (180 + 180) / 6 + 1 = 61. Row 2 still yields a UTM zone text. Rows
    // 3 and 5 write "NA" even over a given zone.
    const struct
    {
        double latitude, longitude;
        int projection;
        const char* zoneIn;
        const char* zoneOut;
    } cases[] = {
        {60, 5, 0, "", "32V"},  // south-west Norway
        {75, 10, 0, "", "33X"}, // Svalbard
        {50, 7, 0, "", "32U"},   {-33.9, 18.4, 2, "", "34H"},
        {10, 180, 0, "", "61P"}, {50, 7, 0, "31U", "31U"}, // a given zone is used as it is
        {50, 7, 0, "x", "x"}, // present but unusable: kept, the computed zone is used
        {50, 7, 3, "", "NA"},    {50, 7, 5, "32U", "NA"},
    };
    for (const auto& c : cases) {
        char zone[4] = {};
        // At most 3 characters are copied into a zeroed 4-byte buffer, so the terminator always
        // stays.
        std::strncpy(zone, c.zoneIn, 3);
        double northing = 0, easting = 0;
        WGS84ToGrid(c.latitude, c.longitude, c.projection, northing, easting, zone);
        EXPECT_STREQ(zone, c.zoneOut) << c.latitude << "," << c.longitude;
    }
}

TEST(GeodesyZone, GivenZoneDecidesMeridianAndHemisphere)
{
    double n31 = 0, e31 = 0, n32 = 0, e32 = 0;
    char given[4] = "31U";
    // "31U" is used as given, although the computed zone for this point is 32U.
    WGS84ToGrid(50, 7, 0, n31, e31, given);
    char computed[4] = "";
    WGS84ToGrid(50, 7, 0, n32, e32, computed);
    EXPECT_STREQ(computed, "32U");
    EXPECT_GT(e31, 700000);                  // 4 degrees east of zone 31's meridian
    EXPECT_NEAR(e32, 500000 - 143000, 2000); // 2 degrees west of zone 32's meridian

    // No letter counts as southern: false northing 10000000.
    char noLetter[4] = "32";
    double northing = 0, easting = 0;
    WGS84ToGrid(50, 7, 0, northing, easting, noLetter);
    // Only the false northing of 10000000 separates the result from the northern one; easting is
    // unchanged.
    EXPECT_NEAR(northing, n32 + 10000000, 1e-6);
    EXPECT_NEAR(easting, e32, 1e-6);
}

TEST(GeodesyRoundTrip, GridAndBackForEveryRow)
{
    const struct
    {
        int projection;
        double latitude, longitude;
    } cases[] = {
        {0, 59.91, 10.75}, {1, 59.33, 18.07}, {2, 48.14, 11.58},  {3, 52.66, 1.72},
        {4, 53.35, -6.26}, {5, 52.09, 5.12},  {6, 60.17, 24.94},  {7, 48.21, 16.37},
        {8, 46.95, 7.45},  {9, 61.50, 23.76}, {0, -33.92, 18.42}, {0, 78.22, 15.65},
    };
    // Each row, plus a southern and a Svalbard point on row 0, goes to the grid and back, with the
    // zone written by the forward call passed to the inverse.
    for (const auto& c : cases) {
        char zone[4] = "";
        double northing = 0, easting = 0;
        WGS84ToGrid(c.latitude, c.longitude, c.projection, northing, easting, zone);
        double latitude = 0, longitude = 0;
        GridToWGS84(northing, easting, zone, c.projection, latitude, longitude);
        EXPECT_NEAR(latitude, c.latitude, 1e-7) << "row " << c.projection;
        EXPECT_NEAR(longitude, c.longitude, 1e-7) << "row " << c.projection;
    }
}

TEST(GeodesyDatum, ShiftAndBackReturnsClose)
{
    // The reverse shift flips the parameters' signs, which is exact only to first order: the
    // large rotations of row 10 leave a few centimetres.
    const struct
    {
        int datum;
        double tolerance;
    } cases[] = {{2, 1e-7}, {3, 1e-7}, {5, 1e-7}, {6, 1e-7}, {8, 1e-7}, {9, 1e-7}, {10, 1e-5}};
    for (const auto& [datum, tolerance] : cases) {
        for (double startLongitude : {10.0, 120.0, -150.0}) {
            double latitude = 51.0, longitude = startLongitude;
            // The test first requires that the shift moved the point by more than 1e-6, so the
            // round trip cannot pass by doing nothing. It also requires the point to stay within
            // 0.1 degree of longitude.
            ConvertDatum(latitude, longitude, datum, true);
            EXPECT_GT(std::fabs(latitude - 51.0) + std::fabs(longitude - startLongitude), 1e-6)
                << datum;
            EXPECT_NEAR(longitude, startLongitude, 0.1) << datum; // same quadrant
            ConvertDatum(latitude, longitude, datum, false);
            // Far from the datum's own region the heights dropped on each side weigh more.
            const double limit = startLongitude == 10.0 ? tolerance : 1e-5;
            EXPECT_NEAR(latitude, 51.0, limit) << datum;
            EXPECT_NEAR(longitude, startLongitude, limit) << datum;
        }
    }
}

TEST(GeodesyHostile, ProjectionsOutsideTheTable)
{
    // The indexes 11, -1 and 1000000 lie outside the table. Outputs start at 7 so that zeroing
    // them is visible. Each of the four calls must log exactly one failed check and leave an empty
    // zone empty.
    for (int projection : {11, -1, 1000000}) {
        ScopedCapturingLog log;
        double a = 7, b = 7;
        GeographicToTM(50, 7, projection, a, b);
        EXPECT_EQ(a, 0.0);
        EXPECT_EQ(b, 0.0);
        a = b = 7;
        TMToGeographic(5000000, 500000, projection, a, b);
        EXPECT_EQ(a, 0.0);
        EXPECT_EQ(b, 0.0);
        char zone[4] = "";
        WGS84ToGrid(50, 7, projection, a, b, zone);
        EXPECT_STREQ(zone, "");
        GridToWGS84(5000000, 500000, "32U", projection, a, b);
        EXPECT_EQ(a, 0.0);
        EXPECT_EQ(FailedChecks(log.log()), 4u) << projection;
    }
}

TEST(GeodesyHostile, Row10HasNoScale)
{
    double northing = 1, easting = 1;
    // The test expects row 10 to give exactly the false easting 500000 and northing 0 forward, and
    // a non-finite point on the inverse.
    GeographicToTM(47, 13, 10, northing, easting);
    EXPECT_EQ(easting, 500000);
    EXPECT_EQ(northing, 0);
    double latitude = 0, longitude = 0;
    TMToGeographic(5000000, 500000, 10, latitude, longitude);
    EXPECT_FALSE(std::isfinite(latitude) && std::isfinite(longitude));
    // Its non-finite result still converts to a defined angle.
    MapDMSAngle lat, lon;
    DecimalToDegMinSec(latitude, longitude, lat, lon);
    EXPECT_EQ(lat.lDegrees, 0);
    EXPECT_EQ(lon.lDegrees, 0);
}

TEST(GeodesyHostile, NonFiniteAndHugeInputs)
{
    const double values[] = {NaN, Inf, -Inf, 1e300, -1e300};
    // Every row from 0 to 10 gets NaN, infinities and huge values, including given zones "33X" and
    // "99Q". Only the zone length and the zeroed angle are asserted; the other calls just have to
    // return.
    for (double v : values) {
        for (int projection = 0; projection <= 10; ++projection) {
            ScopedCapturingLog log;
            char zone[4] = "";
            double northing = 0, easting = 0, latitude = 0, longitude = 0;
            WGS84ToGrid(v, v, projection, northing, easting, zone);
            EXPECT_LT(std::strlen(zone), 4u);
            GridToWGS84(v, v, zone, projection, latitude, longitude);
            char given[4] = "33X";
            WGS84ToGrid(v, 7, projection, northing, easting, given);
            GridToWGS84(v, 100, "99Q", projection, latitude, longitude);
        }
        MapDMSAngle lat, lon;
        DecimalToDegMinSec(v, v, lat, lon);
        EXPECT_EQ(lat.lDegrees, 0);
        EXPECT_EQ(lon.lMinutes, 0);
    }
    // A point that lies in no zone leaves an empty zone text empty.
    ScopedCapturingLog log;
    char zone[4] = "";
    double northing = 5, easting = 5;
    // A NaN longitude fits no zone: the northing is overwritten with 0 and one failed check is
    // logged.
    WGS84ToGrid(50, NaN, 0, northing, easting, zone);
    EXPECT_STREQ(zone, "");
    EXPECT_EQ(northing, 0.0);
    EXPECT_EQ(FailedChecks(log.log()), 1u);
}

TEST(GeodesyHostile, ZoneTextReadWithinItsField)
{
    // A zone field without a terminator is read only within its four characters.
    const char unterminated[8] = {'3', '2', 'V', 'X', '9', '9', '9', '\0'};
    double latitude = 0, longitude = 0;
    GridToWGS84(6651411.0, 597000.0, unterminated, 0, latitude, longitude);
    EXPECT_TRUE(std::isfinite(latitude));
    // Four digits and no terminator fill the whole array, so any read past four characters would
    // leave the array.
    const char digits[4] = {'9', '9', '9', '9'};
    GridToWGS84(6651411.0, 597000.0, digits, 0, latitude, longitude);
    EXPECT_TRUE(std::isfinite(longitude));
}
