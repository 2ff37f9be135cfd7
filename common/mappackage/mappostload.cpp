// Completing a loaded package: georeference, sizes of older documents, the automatically
// created base mark and the lower-case source map stems.
#include <locale>

#include <boost/algorithm/string/case_conv.hpp>

#include "common/geodesy/geodesy.h"
#include "common/mappackage/mapcheck.h"
#include "common/mappackage/mappackageimpl.h"
#include "common/system/constants.h"

namespace {

// From this version on, the document holds the bottom-left grid corner and the size in map units.
// Older documents hold latitude and longitude and a size in metres.
constexpr int FIRST_GRID_VERSION = 4;
// Documents up to this version have the sizes of their map files measured on disk here.
constexpr int LAST_MEASURED_VERSION = 8;
// Documents up to this version get the automatically created base mark from the folder name or
// package name.
constexpr int LAST_AUTOCREATED_RULE_VERSION = 9;

// Metres to map units, in single precision as the old documents were converted.
int32_t MetresToMapUnits(int32_t metres)
{
    // Adding 0.5 before truncation rounds non-negative results to the nearest unit. For example,
    // 100 metres gives 100 × 164.0419921875 × 0.00048828125 ≈ 8.0098, plus 0.5 is 8.5098, which
    // truncates to 8.
    const float units = static_cast<float>(metres) * 164.0419921875f * 0.00048828125f + 0.5f;
    return static_cast<int32_t>(units);
}

// Map units to metres, the product in single precision.
double MapUnitsToMetres(int32_t units)
{
    // The multiplication is done in float and only then widened, so the single-precision rounding
    // stays. For example, 1024 units gives about 12784.24 metres.
    return static_cast<double>(static_cast<float>(units) * MAP_UNIT_SIZE);
}

double DecimalDegrees(const MapDMSAngle& angle)
{
    // The value is minutes/60 plus degrees plus seconds/3600. For example, 10° 30' 0" gives 10.5,
    // or −10.5 when bPositive is false (south or west).
    const double value =
        (angle.lMinutes * (1.0 / 60) + angle.lDegrees) + angle.fSeconds * (1.0 / 3600);
    return angle.bPositive ? value : -value;
}

} // namespace

bool CMapImpl::PostLoadInit(int version)
{
    GeoInformation& geo = m_GeoInformation;
    // Both sizes must be positive before any conversion. The range checks after conversion are
    // further down.
    HV_CHECK_TEXT(geo.lWidth >= 1, "m_GeoInformation.lWidth > 0");
    HV_CHECK_TEXT(geo.lHeight >= 1, "m_GeoInformation.lHeight > 0");

    if (version >= FIRST_GRID_VERSION) {
        double latitude = 0.0;
        double longitude = 0.0;
        // The latitude and longitude are derived from the stored bottom-left corner, zone and
        // projection. They are not read from the document.
        GridToWGS84(geo.bottomLeftTM.z, geo.bottomLeftTM.x, geo.szUTMZone, geo.lProjection,
                    latitude, longitude);
        DecimalToDegMinSec(latitude, longitude, geo.latitude, geo.longitude);
        // The top-right corner is the bottom-left corner plus the size converted from map units to
        // metres.
        geo.topRightTM.x = geo.bottomLeftTM.x + MapUnitsToMetres(geo.lWidth);
        geo.topRightTM.z = geo.bottomLeftTM.z + MapUnitsToMetres(geo.lHeight);

        if (version <= LAST_MEASURED_VERSION) {
            // A base always measures its terrain and low height map, and measures its high height
            // map only when one is named. A delta measures only the files its content bits say it
            // carries.
            if (IsBaseMap()) {
                m_TerrainMapSize = FindFileSize(m_TerrainMapPath);
                m_LNTHeightMapSize = FindFileSize(m_LNTHeightMapPath);
                if (!m_HNTHeightMapPath.empty()) {
                    m_HNTHeightMapSize = FindFileSize(m_HNTHeightMapPath);
                }
            } else {
                if (m_ContentFlags & MAP_CONTENT_TERRAIN_MAP) {
                    m_TerrainMapSize = FindFileSize(m_TerrainMapPath);
                }
                if (m_ContentFlags & MAP_CONTENT_DELTA_LNT) {
                    m_DeltaLNTHeightMapSize = FindFileSize(m_DeltaLNTHeightMapPath);
                }
                if (m_ContentFlags & MAP_CONTENT_DELTA_HNT) {
                    m_DeltaHNTHeightMapSize = FindFileSize(m_DeltaHNTHeightMapPath);
                }
            }
        }
    } else {
        // For old documents the bottom-left corner is computed from the decimal latitude and
        // longitude instead.
        WGS84ToGrid(DecimalDegrees(geo.latitude), DecimalDegrees(geo.longitude), geo.lProjection,
                    geo.bottomLeftTM.z, geo.bottomLeftTM.x, geo.szUTMZone);
        // Here the size is still in metres, so the top-right corner must be computed before the
        // two conversions below.
        geo.topRightTM.x = geo.bottomLeftTM.x + geo.lWidth;
        geo.topRightTM.z = geo.bottomLeftTM.z + geo.lHeight;
        geo.lHeight = MetresToMapUnits(geo.lHeight);
        geo.lWidth = MetresToMapUnits(geo.lWidth);
    }

    // The mark is set only on a base whose checksum is nonzero. The suffix may occur anywhere in
    // the package folder path or in the name.
    if (version <= LAST_AUTOCREATED_RULE_VERSION && m_Checksum != 0 && IsBaseMap()) {
        if (GetPackageDirectory(false).string().find(AUTOCREATED_BASE_SUFFIX) !=
                std::string::npos ||
            m_Name.find(AUTOCREATED_BASE_SUFFIX) != std::string::npos) {
            m_Flags |= MAP_FLAG_AUTOCREATED_BASE;
        }
    }

    // The cast to unsigned makes a negative size fail the upper bound. For example, −1 becomes
    // 4294967295, which is above MAX_MAP_DIM.
    const auto width = static_cast<uint32_t>(geo.lWidth);
    const auto height = static_cast<uint32_t>(geo.lHeight);
    HV_CHECK_TEXT(width >= MIN_MAP_DIM, "m_GeoInformation.lWidth >= MIN_MAP_DIM");
    HV_CHECK_TEXT(height >= MIN_MAP_DIM, "m_GeoInformation.lHeight >= MIN_MAP_DIM");
    HV_CHECK_TEXT(width <= MAX_MAP_DIM, "m_GeoInformation.lWidth <= MAX_MAP_DIM");
    HV_CHECK_TEXT(height <= MAX_MAP_DIM, "m_GeoInformation.lHeight <= MAX_MAP_DIM");
    // At least one corner coordinate must be nonzero, so an all-zero georeference fails this
    // check.
    HV_CHECK_TEXT(geo.bottomLeftTM.x != 0.0 || geo.bottomLeftTM.z != 0.0 ||
                      geo.topRightTM.x != 0.0 || geo.topRightTM.z != 0.0,
                  "(m_GeoInformation.bottomLeftTM.x != 0.0)|| (m_GeoInformation.bottomLeftTM.z != "
                  "0.0)|| (m_GeoInformation.topRightTM.x != 0.0)|| "
                  "(m_GeoInformation.topRightTM.z != 0.0)");

    // Source map names are kept lower case, using the global locale.
    boost::algorithm::to_lower(m_SourceHeightMap, std::locale());
    boost::algorithm::to_lower(m_SourceTerrainMap, std::locale());
    return true;
}
