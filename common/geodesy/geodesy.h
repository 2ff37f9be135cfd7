#pragma once
// Conversions between WGS84 latitude and longitude and the grid coordinates of a map package.
// Angles are decimal degrees (north and east positive), distances metres. A projection index
// outside the table is reported as a failed check and gives zero outputs.
#include "common/mappackage/mapvaluetypes.h"

// Degrees, minutes and seconds of a latitude (limit 90) and a longitude (limit 180); a value
// beyond its limit, or not finite, gives a zero angle.
void DecimalToDegMinSec(double latitude, double longitude, MapDMSAngle& latitudeOut,
                        MapDMSAngle& longitudeOut);
// The UTM latitude band letter; 'Z' outside -80 to 84.
char UTMLatitudeBand(double latitude);
// Seven-parameter shift between WGS84 and the datum of a datum table row, in place.
void ConvertDatum(double& latitude, double& longitude, int datum, bool fromWGS84);
// Length of the meridian arc from latitudeOfOrigin to latitude (radians); bk0 is the
// semi-minor axis times the scale factor.
double MeridianArc(double bk0, double n, double latitudeOfOrigin, double latitude);
void GeographicToTM(double latitude, double longitude, int projection, double& northing,
                    double& easting);
void TMToGeographic(double northing, double easting, int projection, double& latitude,
                    double& longitude);
// For UTM rows a usable zone text selects the zone; an empty one is filled in. Non-UTM rows
// set the zone text to "NA".
void WGS84ToGrid(double latitude, double longitude, int projection, double& northing,
                 double& easting, char zone[UTM_ZONE_SIZE]);
void GridToWGS84(double northing, double easting, const char* zone, int projection,
                 double& latitude, double& longitude);
