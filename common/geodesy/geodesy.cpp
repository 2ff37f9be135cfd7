/*
 * Converts between WGS84 geographic coordinates and transverse Mercator grid coordinates, using
 * the constant projection, datum and ellipsoid tables. A grid conversion picks a projection row
 * and shifts the datum when the row names a non-zero datum: first on the way to the grid, last on
 * the way back to WGS84. It then runs the forward or inverse series with the row's parameters. For
 * the UTM rows the central meridian and false northing come from the zone instead. The grid
 * conversions check the projection index with HV_CHECK and leave zero outputs when it is out of
 * range; ConvertDatum checks its datum index the same way and then leaves its arguments unchanged.
 */
#include "common/geodesy/geodesy.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "common/geodesy/geodesytables.h"
#include "common/logging/assertion.h"

namespace {

constexpr double DEG_TO_RAD = 0.017453292519943295;
constexpr double RAD_TO_DEG = 57.29577951308232;
constexpr double PPM = 0.000001;
// Used for bands south of N, so that southern northings stay positive.
constexpr double UTM_SOUTHERN_FALSE_NORTHING = 10000000.0;

// The values of a projection row that one conversion uses; UTM rows take the central meridian
// and false northing from the zone.
struct TMParameters
{
    double centralMeridian;
    double latitudeOfOrigin;
    double scaleFactor;
    double falseEasting;
    double falseNorthing;
    int32_t ellipsoid;
};

struct Ellipsoid
{
    double a;
    double b;
    double e2; // (a^2 - b^2) / a^2
    double n;  // (a - b) / (a + b)
};

struct UTMZone
{
    int number = 0;
    char band = '\0';
};

bool IsProjection(int projection)
{
    return projection >= 0 && projection < static_cast<int>(PROJECTION_COUNT);
}

bool IsDatum(int datum)
{
    return datum >= 0 && datum < static_cast<int>(DATUM_COUNT);
}

bool IsUTMRow(int projection)
{
    // These rows take their zone from the zone text or from the point; every other row is used as
    // the table gives it.
    return projection == 0 || projection == 2 || projection == 7;
}

Ellipsoid EllipsoidOf(int32_t row)
{
    const EllipsoidRow& e = EllipsoidTable[row];
    // e2 and n are derived from the two axes on each call, since the table stores only a and b.
    return {e.a, e.b, (e.a * e.a - e.b * e.b) / (e.a * e.a), (e.a - e.b) / (e.a + e.b)};
}

TMParameters RowParameters(int projection)
{
    const ProjectionRow& row = ProjectionTable[projection];
    return {row.centralMeridian, row.latitudeOfOrigin, row.scaleFactor,
            row.falseEasting,    row.falseNorthing,    row.ellipsoid};
}

TMParameters ZoneParameters(int projection, const UTMZone& zone)
{
    TMParameters parameters = RowParameters(projection);
    // Example: zone 32 gives (32 - 1) * 6 - 180 + 3 = 9 degrees, the middle of its 6-degree strip.
    parameters.centralMeridian = (zone.number - 1) * 6.0 - 180.0 + 3.0;
    // Bands from N on, in either case, are northern; any other letter, a non-letter or a missing
    // band selects the southern false northing of 10000000 m.
    const bool northern = std::isalpha(static_cast<unsigned char>(zone.band)) &&
                          std::toupper(static_cast<unsigned char>(zone.band)) >= 'N';
    parameters.falseNorthing = northern ? 0.0 : UTM_SOUTHERN_FALSE_NORTHING;
    return parameters;
}

// The zone number at the start of the text (its digits, read within the field) and the
// character after them.
UTMZone ReadZone(const char* text, bool& hasNumber)
{
    UTMZone zone;
    hasNumber = false;
    if (text == nullptr) {
        return zone;
    }
    // At most UTM_ZONE_SIZE characters are read; "32U" gives number 32 and band 'U', and a text
    // that starts with a letter gives no number.
    const std::string field(text, strnlen(text, UTM_ZONE_SIZE));
    size_t i = 0;
    for (; i < field.size() && std::isdigit(static_cast<unsigned char>(field[i])); ++i) {
        zone.number = zone.number * 10 + (field[i] - '0');
        hasNumber = true;
    }
    zone.band = i < field.size() ? field[i] : '\0';
    return zone;
}

double BringIntoRange(double longitude)
{
    // The shift is at most one turn: 190 becomes -170, but 540 only becomes 180.
    if (longitude > 180.0) {
        return longitude - 360.0;
    }
    if (longitude < -180.0) {
        return longitude + 360.0;
    }
    return longitude;
}

// ν/ρ written so that it stays finite when the scale factor is 0.
double NuOverRho(double e2, double sinPhi)
{
    // The scale factor carried by both radii cancels from the ratio, so only e2 and the sine of
    // the latitude are needed.
    return (1.0 - e2 * sinPhi * sinPhi) / (1.0 - e2);
}

void ToTM(double latitude, double longitude, const TMParameters& p, double& northing,
          double& easting)
{
    const Ellipsoid ell = EllipsoidOf(p.ellipsoid);
    const double phi = latitude * DEG_TO_RAD;
    const double phi0 = p.latitudeOfOrigin * DEG_TO_RAD;
    const double dLambda = (BringIntoRange(longitude) - p.centralMeridian) * DEG_TO_RAD;
    const double sinPhi = std::sin(phi);
    const double c = std::cos(phi);
    const double t = std::tan(phi);
    const double t2 = t * t;
    const double w = 1.0 - ell.e2 * sinPhi * sinPhi;
    // nu is the prime vertical radius of curvature already multiplied by the scale factor, so each
    // term built on it is in scaled metres.
    const double nu = p.scaleFactor * ell.a / std::sqrt(w);
    const double nuRho = NuOverRho(ell.e2, sinPhi);
    // eta2 is nu/rho minus one, the correction used by the fourth- and fifth-order terms.
    const double eta2 = nuRho - 1.0;
    // The northing starts from the scaled meridian arc from the latitude of origin, so the origin
    // on the central meridian maps to exactly the false northing.
    const double m = MeridianArc(p.scaleFactor * ell.b, ell.n, phi0, phi);
    const double c3 = c * c * c;
    const double c5 = c3 * c * c;
    const double d2 = dLambda * dLambda;
    const double d3 = d2 * dLambda;
    const double d4 = d2 * d2;
    const double d5 = d4 * dLambda;
    const double d6 = d4 * d2;

    // Both coordinates are series in the longitude difference from the central meridian: even
    // powers up to the sixth for the northing, odd powers up to the fifth for the easting.
    northing = m + p.falseNorthing + (nu / 2.0) * sinPhi * c * d2 +
               (nu / 24.0) * sinPhi * c3 * (5.0 - t2 + 9.0 * eta2) * d4 +
               (nu / 720.0) * sinPhi * c5 * (61.0 - 58.0 * t2 + t2 * t2) * d6;
    easting = p.falseEasting + nu * c * dLambda + (nu / 6.0) * c3 * (nuRho - t2) * d3 +
              (nu / 120.0) * c5 * (5.0 - 18.0 * t2 + t2 * t2 + 14.0 * eta2 - 58.0 * t2 * eta2) * d5;
}

void FromTM(double northing, double easting, const TMParameters& p, double& latitude,
            double& longitude)
{
    const Ellipsoid ell = EllipsoidOf(p.ellipsoid);
    const double ak0 = ell.a * p.scaleFactor;
    const double bk0 = ell.b * p.scaleFactor;
    const double phi0 = p.latitudeOfOrigin * DEG_TO_RAD;

    // The first guess of the footpoint latitude is the northing above the false northing divided
    // by the scaled semi-major axis, added to the origin latitude.
    double phi = (northing - p.falseNorthing) / ak0 + phi0;
    double previous = std::numeric_limits<double>::infinity();
    for (int evaluation = 1;; ++evaluation) {
        const double r = northing - p.falseNorthing - MeridianArc(bk0, ell.n, phi0, phi);
        const double size = std::fabs(r);
        // The loop stops when the arc misses the northing by less than 0.0000001 m, or when a step
        // no longer shrinks the miss (this also ends on NaN, since the comparison is false), or
        // after 30 arc evaluations.
        if (size < 0.0000001 || !(size < previous) || evaluation >= 30) {
            break;
        }
        // Each step moves the latitude by the remaining distance divided by the scaled semi-major
        // axis.
        phi += r / ak0;
        previous = size;
    }

    const double sinPhi = std::sin(phi);
    const double t = std::tan(phi);
    const double t2 = t * t;
    const double t4 = t2 * t2;
    const double w = 1.0 - ell.e2 * sinPhi * sinPhi;
    const double nu = ak0 / std::sqrt(w);
    // rho is the meridian radius of curvature, scaled like nu, so both match the scaled grid
    // distances.
    const double rho = ak0 * (1.0 - ell.e2) / std::pow(w, 1.5);
    const double nuRho = NuOverRho(ell.e2, sinPhi);
    const double eta2 = nuRho - 1.0;
    const double sec = 1.0 / std::cos(phi);
    const double nu3 = nu * nu * nu;
    const double nu5 = nu3 * nu * nu;
    const double nu7 = nu5 * nu * nu;
    const double dE = easting - p.falseEasting;
    const double dE2 = dE * dE;
    const double dE3 = dE2 * dE;
    const double dE4 = dE2 * dE2;
    const double dE5 = dE4 * dE;
    const double dE6 = dE4 * dE2;
    const double dE7 = dE6 * dE;

    // These series run in powers of the easting offset at the footpoint latitude: even powers
    // correct the latitude, and odd powers give the longitude east of the central meridian.
    const double phiOut = phi - t / (2.0 * rho * nu) * dE2 +
                          t / (24.0 * rho * nu3) * (5.0 + 3.0 * t2 + eta2 - 9.0 * t2 * eta2) * dE4 -
                          t / (720.0 * rho * nu5) * (61.0 + 90.0 * t2 + 45.0 * t4) * dE6;
    const double lambdaOut =
        p.centralMeridian * DEG_TO_RAD + sec / nu * dE -
        sec / (6.0 * nu3) * (nuRho + 2.0 * t2) * dE3 +
        sec / (120.0 * nu5) * (5.0 + 28.0 * t2 + 24.0 * t4) * dE5 -
        sec / (5040.0 * nu7) * (61.0 + 662.0 * t2 + 1320.0 * t4 + 720.0 * t4 * t2) * dE7;
    latitude = phiOut * RAD_TO_DEG;
    longitude = lambdaOut * RAD_TO_DEG;
}

// The zone of a point: 6-degree zones with the exceptions for south-west Norway and Svalbard.
// False when the longitude lies in no zone.
bool ComputeZone(double latitude, double longitude, UTMZone& zone)
{
    const double lambda = BringIntoRange(longitude);
    // Example: longitude 9.5 gives floor(189.5 / 6) = 31, which is zone 32.
    const double steps = std::floor((lambda + 180.0) / 6.0);
    // The negated comparison also rejects a NaN longitude; a latitude that is not finite fails as
    // well.
    if (!(steps >= 0.0 && steps <= 60.0) || !std::isfinite(latitude)) {
        return false;
    }
    zone.number = 1 + static_cast<int>(steps);
    // South-west Norway: from 56 to 64 north, between 3 and 12 east, the zone is 32.
    if (latitude >= 56.0 && latitude < 64.0 && lambda >= 3.0 && lambda < 12.0) {
        zone.number = 32;
    }
    // Svalbard, from 72 to 84 north: zones 31, 33, 35 and 37 widen over the even zones between 0
    // and 42 east.
    if (latitude >= 72.0 && latitude < 84.0) {
        if (lambda >= 0.0 && lambda < 9.0) {
            zone.number = 31;
        } else if (lambda >= 9.0 && lambda < 21.0) {
            zone.number = 33;
        } else if (lambda >= 21.0 && lambda < 33.0) {
            zone.number = 35;
        } else if (lambda >= 33.0 && lambda < 42.0) {
            zone.number = 37;
        }
    }
    zone.band = UTMLatitudeBand(latitude);
    return true;
}

void ToDegMinSec(double value, double limit, MapDMSAngle& angle)
{
    const double magnitude = std::fabs(value);
    // Example: 12.5 gives 45000 seconds and 750 minutes, so 12 degrees, 30 minutes and 0 seconds.
    const double seconds = (std::isfinite(value) && magnitude <= limit) ? magnitude * 3600.0 : 0.0;
    const int minutes = static_cast<int>(seconds / 60.0);
    angle.lDegrees = minutes / 60;
    angle.lMinutes = minutes % 60;
    angle.fSeconds = static_cast<float>(seconds - 60.0 * minutes);
    // bPositive follows the sign of value even when the angle was zeroed; 0 and NaN count as not
    // positive.
    angle.bPositive = value > 0.0;
}

} // namespace

void DecimalToDegMinSec(double latitude, double longitude, MapDMSAngle& latitudeOut,
                        MapDMSAngle& longitudeOut)
{
    ToDegMinSec(latitude, 90.0, latitudeOut);
    ToDegMinSec(longitude, 180.0, longitudeOut);
}

char UTMLatitudeBand(double latitude)
{
    static const char bands[] = "CDEFGHJKLMNPQRSTUVWX";
    // The negated comparison also sends NaN to 'Z'.
    if (!(latitude >= -80.0 && latitude <= 84.0)) {
        return 'Z';
    }
    // Example: 50 gives (50 + 80) / 8 = 16.25, index 16, 'U'; 84 gives 20.5, which is clamped to
    // 19.
    int index = static_cast<int>((latitude + 80.0) / 8.0);
    if (index > 19) {
        index = 19; // X runs from 72 to 84 inclusive
    }
    return bands[index];
}

void ConvertDatum(double& latitude, double& longitude, int datum, bool fromWGS84)
{
    HV_CHECK(IsDatum(datum));
    if (!IsDatum(datum)) {
        return;
    }
    const DatumRow& d = DatumTable[datum];
    // The datum's own ellipsoid is on the non-WGS84 side; the direction decides which ellipsoid is
    // the source and which the target.
    const Ellipsoid source = EllipsoidOf(fromWGS84 ? WGS84_ELLIPSOID : d.ellipsoid);
    const Ellipsoid target = EllipsoidOf(fromWGS84 ? d.ellipsoid : WGS84_ELLIPSOID);

    const double phi = latitude * DEG_TO_RAD;
    const double lambda = longitude * DEG_TO_RAD;
    const double sinPhi = std::sin(phi);
    // Geodetic coordinates become Earth-centred cartesian ones on the source ellipsoid, with the
    // height taken as 0.
    const double nSource = source.a / std::sqrt(1.0 - source.e2 * sinPhi * sinPhi);
    const double x = nSource * std::cos(phi) * std::cos(lambda);
    const double y = nSource * std::cos(phi) * std::sin(lambda);
    const double z = (1.0 - source.e2) * nSource * sinPhi;

    // The scale goes from parts per million, and the rotations from arc-seconds, into plain
    // factors and radians for the small-angle seven-parameter transform.
    const double s = d.scale * PPM;
    const double rX = d.rX / 3600.0 * DEG_TO_RAD;
    const double rY = d.rY / 3600.0 * DEG_TO_RAD;
    const double rZ = d.rZ / 3600.0 * DEG_TO_RAD;
    double x2, y2, z2;
    // From WGS84 the table's shift is added; in the other direction each of its terms is applied
    // with the opposite sign.
    if (fromWGS84) {
        x2 = d.dX + x + s * x - rZ * y + rY * z;
        y2 = d.dY + y + s * y + rZ * x - rX * z;
        z2 = d.dZ + z + s * z - rY * x + rX * y;
    } else {
        x2 = x - d.dX - s * x + rZ * y - rY * z;
        y2 = y - d.dY - s * y - rZ * x + rX * z;
        z2 = z - d.dZ - s * z + rY * x - rX * y;
    }

    // atan2 keeps the quadrant: longitudes beyond 90 degrees east or west stay where they are.
    longitude = std::atan2(y2, x2) * RAD_TO_DEG;

    const double p = std::sqrt(x2 * x2 + y2 * y2);
    // The starting latitude leaves out the N correction; the loop then refines phi = atan((z + e2
    // N sin phi) / p) on the target ellipsoid.
    double phi0 = std::atan(z2 / ((1.0 - target.e2) * p));
    double phi1 = phi0;
    double previousChange = std::numeric_limits<double>::infinity();
    for (int iteration = 1;; ++iteration) {
        const double sin0 = std::sin(phi0);
        const double n0 = target.a / std::sqrt(1.0 - target.e2 * sin0 * sin0);
        phi1 = std::atan((z2 + target.e2 * n0 * sin0) / p);
        const double change = std::fabs(phi0 - phi1);
        // The loop stops at a change below 0.000000001 rad, when the change no longer shrinks, or
        // after 20 iterations.
        if (change < 0.000000001 || !(change < previousChange) || iteration >= 20) {
            break;
        }
        previousChange = change;
        phi0 = phi1;
    }
    latitude = phi1 * RAD_TO_DEG;
}

// The arc is a series in n; when both latitudes are equal, every term and the result are 0.
double MeridianArc(double bk0, double n, double latitudeOfOrigin, double latitude)
{
    const double n2 = n * n;
    const double n3 = n2 * n;
    const double delta = latitude - latitudeOfOrigin;
    const double sigma = latitude + latitudeOfOrigin;
    return bk0 *
           ((1.0 + n + 5.0 / 4.0 * n2 + 5.0 / 4.0 * n3) * delta -
            (3.0 * n + 3.0 * n2 + 21.0 / 8.0 * n3) * std::sin(delta) * std::cos(sigma) +
            (15.0 / 8.0 * n2 + 15.0 / 8.0 * n3) * std::sin(2.0 * delta) * std::cos(2.0 * sigma) -
            35.0 / 24.0 * n3 * std::sin(3.0 * delta) * std::cos(3.0 * sigma));
}

void GeographicToTM(double latitude, double longitude, int projection, double& northing,
                    double& easting)
{
    northing = 0.0;
    easting = 0.0;
    HV_CHECK(IsProjection(projection));
    if (IsProjection(projection)) {
        ToTM(latitude, longitude, RowParameters(projection), northing, easting);
    }
}

void TMToGeographic(double northing, double easting, int projection, double& latitude,
                    double& longitude)
{
    latitude = 0.0;
    longitude = 0.0;
    HV_CHECK(IsProjection(projection));
    if (IsProjection(projection)) {
        FromTM(northing, easting, RowParameters(projection), latitude, longitude);
    }
}

void WGS84ToGrid(double latitude, double longitude, int projection, double& northing,
                 double& easting, char zone[UTM_ZONE_SIZE])
{
    northing = 0.0;
    easting = 0.0;
    HV_CHECK(IsProjection(projection));
    if (!IsProjection(projection)) {
        return;
    }
    const ProjectionRow& row = ProjectionTable[projection];
    // Datum 0 needs no shift; any other datum moves the point off WGS84 before it is projected.
    if (row.datum != 0) {
        ConvertDatum(latitude, longitude, row.datum, true);
    }
    if (!IsUTMRow(projection)) {
        ToTM(latitude, longitude, RowParameters(projection), northing, easting);
        // Non-UTM rows overwrite the zone text with "NA".
        std::snprintf(zone, UTM_ZONE_SIZE, "%s", "NA");
        return;
    }

    bool hasNumber = false;
    UTMZone utm = ReadZone(zone, hasNumber);
    // A zone text whose number is from 1 to 61 is used as it stands, band included; otherwise the
    // zone is computed from the point.
    if (!hasNumber || utm.number < 1 || utm.number > 61) {
        const bool computed = ComputeZone(latitude, longitude, utm);
        HV_CHECK(computed);
        if (!computed) {
            return;
        }
        // A non-empty but unusable zone text is not overwritten; the computed zone serves this
        // conversion only.
        if (zone[0] == '\0') {
            // Example: zone 32 with band 'U' is written as "32U".
            const std::string text = std::to_string(utm.number) + utm.band;
            std::snprintf(zone, UTM_ZONE_SIZE, "%s", text.c_str());
        }
    }
    ToTM(latitude, longitude, ZoneParameters(projection, utm), northing, easting);
}

void GridToWGS84(double northing, double easting, const char* zone, int projection,
                 double& latitude, double& longitude)
{
    latitude = 0.0;
    longitude = 0.0;
    HV_CHECK(IsProjection(projection));
    if (!IsProjection(projection)) {
        return;
    }
    if (IsUTMRow(projection)) {
        bool hasNumber = false;
        // The zone text is used as it reads, whether or not it has a number; its band decides the
        // false northing.
        FromTM(northing, easting, ZoneParameters(projection, ReadZone(zone, hasNumber)), latitude,
               longitude);
    } else {
        FromTM(northing, easting, RowParameters(projection), latitude, longitude);
    }
    // The datum shift comes after the inverse projection and moves the result back onto WGS84.
    const int32_t datum = ProjectionTable[projection].datum;
    if (datum != 0) {
        ConvertDatum(latitude, longitude, datum, false);
    }
}
