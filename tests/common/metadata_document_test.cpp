/*
 * Tests how CMapImpl reads and writes map package metadata XML. Fixture files of several versions
 * are read and compared field by field against a table, then written as a version 10 document,
 * read again and written again. Further cases feed hand-written documents with malformed numbers,
 * UUIDs, file names and repeated elements, and fix the resulting model, the exception text and the
 * assertion expressions the reader logs. Failed assertions are collected from a capturing logger,
 * so a ScopedCapturingLog must be in scope before any read whose checks a test inspects.
 */
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <boost/uuid/uuid_io.hpp>

#include "common/mappackage/mappackageimpl.h"
#include "common/mappackage/metadatavalues.h"
#include "common/tinyxml2/xmlhelper.h"
#include "tests/support/capturing_logger.h"

namespace fs = boost::filesystem;

namespace {

// Folder passed to every read. Base map file paths are resolved under it, and its last component
// is the name an empty name element falls back to.
const fs::path PACKAGE_FOLDER = "/maps/Package Folder";
// Stored date units per second. Dates read from a document come back as its seconds times this
// value, and the writer is given seconds by dividing by it.
constexpr int64_t SECOND = 10000000;

// Resolves a fixture name against the source tree given by HV_SOURCE_DIR.
fs::path Fixture(const char* name)
{
    return fs::path(HV_SOURCE_DIR) / "tests/common/metadata_fixtures" / name;
}

// A load failure is recorded as a test failure naming the file, but the read still goes ahead.
// Returns the version that ReadMetadata reports.
int ReadFixture(CMapImpl& map, const char* name)
{
    CXMLHelper helper;
    EXPECT_TRUE(helper.LoadFile(Fixture(name).c_str())) << name;
    return map.ReadMetadata(*helper.m_Current, PACKAGE_FOLDER);
}

// Throws std::runtime_error when the text is not well-formed XML, so a broken test document is
// reported as such instead of reaching ReadMetadata.
int ReadText(CMapImpl& map, const std::string& text)
{
    CXMLHelper helper;
    if (!helper.Parse(text.data(), text.size())) {
        throw std::runtime_error("document does not parse: " + text);
    }
    return map.ReadMetadata(*helper.m_Current, PACKAGE_FOLDER);
}

// Writes into a fresh whitespace-preserving document and prints it with tinyxml2's default
// printer, so the result includes the indentation and trailing newline that WrittenVersion10Layout
// compares.
std::string Write(const CMapImpl& map, const MetadataWriteOptions& options)
{
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    map.WriteMetadata(document, options);
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    return printer.CStr();
}

// Collects the failed expression from each assertion line in order. For example, a line beginning
// "Assertion failed! 'iVersion > 4 void" gives "iVersion > 4".
std::vector<std::string> FailedChecks(const CapturedLog& log)
{
    std::vector<std::string> expressions;
    for (const CapturedLine& line : log.Matching("Assertion failed! '", "assertion")) {
        const std::string rest = line.text.substr(std::string("Assertion failed! '").size());
        // When " void " is absent, find returns npos and the whole rest of the line is kept.
        expressions.push_back(rest.substr(0, rest.find(" void ")));
    }
    return expressions;
}

// Compares every model field that is expected to survive a write and a reread. When compareAngles
// is set, only latitude degrees and longitude seconds are checked.
void ExpectSameModel(const CMapImpl& a, const CMapImpl& b, bool compareAngles)
{
    EXPECT_EQ(a.GetUID(), b.GetUID());
    EXPECT_EQ(a.GetBaseUID(), b.GetBaseUID());
    EXPECT_EQ(a.GetName(), b.GetName());
    EXPECT_EQ(a.GetSourceTerrainMap(), b.GetSourceTerrainMap());
    EXPECT_EQ(a.GetSourceHeightMap(), b.GetSourceHeightMap());
    EXPECT_EQ(a.GetSourceScenarioChecksum(), b.GetSourceScenarioChecksum());
    EXPECT_EQ(a.GetDescription(), b.GetDescription());
    EXPECT_EQ(a.GetAuthor(), b.GetAuthor());
    EXPECT_EQ(a.GetCopyright(), b.GetCopyright());
    EXPECT_EQ(a.GetSaveDate(), b.GetSaveDate());
    EXPECT_EQ(a.GetSimulatedDate(), b.GetSimulatedDate());
    EXPECT_EQ(a.IsAutoCreatedBase(), b.IsAutoCreatedBase());
    EXPECT_EQ(a.IsReservedFlagSet(), b.IsReservedFlagSet());
    EXPECT_EQ(a.GetChecksum(), b.GetChecksum());
    const IMap::GeoInformation ga = a.GetMapInformation();
    const IMap::GeoInformation gb = b.GetMapInformation();
    EXPECT_EQ(ga.lProjection, gb.lProjection);
    EXPECT_STREQ(ga.szUTMZone, gb.szUTMZone);
    EXPECT_EQ(ga.lWidth, gb.lWidth);
    EXPECT_EQ(ga.lHeight, gb.lHeight);
    EXPECT_EQ(ga.bottomLeftTM, gb.bottomLeftTM);
    if (compareAngles) {
        EXPECT_EQ(ga.latitude.lDegrees, gb.latitude.lDegrees);
        EXPECT_EQ(ga.longitude.fSeconds, gb.longitude.fSeconds);
    }
    EXPECT_EQ(a.GetTerrainMapPath(), b.GetTerrainMapPath());
    EXPECT_EQ(a.GetLNTHeightMapPath(), b.GetLNTHeightMapPath());
    EXPECT_EQ(a.GetHNTHeightMapPath(), b.GetHNTHeightMapPath());
    EXPECT_EQ(a.GetDeltaLNTHeightMapPath(), b.GetDeltaLNTHeightMapPath());
    EXPECT_EQ(a.GetDeltaHNTHeightMapPath(), b.GetDeltaHNTHeightMapPath());
    EXPECT_EQ(a.GetFileList(), b.GetFileList());
}

// Expected parts of one angle. An empty initializer {} expects zero degrees, minutes and seconds
// and a negative sign.
struct Angle
{
    int degrees;
    int minutes;
    float seconds;
    bool positive;
};

// Expected results for one fixture file: the version ReadMetadata returns, the model fields it
// fills, and the assertion expressions the read logs, in log order.
struct FixtureCase
{
    const char* file;
    int version;
    const char* uid;
    const char* baseUID;
    const char* name;
    const char* sourceTerrain;
    const char* sourceHeight;
    int32_t scenario;
    int64_t saveDate;
    int32_t projection;
    const char* zone;
    int32_t width;
    int32_t height;
    double cornerX;
    Angle latitude;
    Angle longitude;
    // File list in model order. Every row begins with metadata.mrf of size 0, and for base maps
    // the second entry is the file the terrain map path must point to.
    MapFileList files;
    uint32_t checksum;
    bool autoCreated;
    bool reserved;
    std::vector<std::string> failedChecks;
};

// Expected base UID text for fixtures that carry no base.
const char* const NIL = "00000000-0000-0000-0000-000000000000";

// The rows show reading that depends on the version. v0 and v3 fill latitude and longitude, while
// later versions leave them zero. The UTM zone first appears in v4. v5 has an empty source height
// map. v8 carries a base UID and delta height files instead of terrain and height files.
const FixtureCase FIXTURES[] = {
    {"v0.xml",
     0,
     "6f9619ff-8b86-d011-b42d-00c04fc964ff",
     NIL,
     "Old Valley",
     "Valley_Src",
     "Valley_Src",
     0,
     1057017600 * SECOND,
     0,
     "",
     12785,
     20000,
     0.0,
     {47, 30, 15.5f, true},
     {11, 5, 2.25f, false},
     {{"metadata.mrf", 0}, {"Valley.ter", 1000}, {"valley.lnt", 2000}},
     0,
     false,
     false,
     {"iVersion > 4"}},
    {"v3.xml",
     3,
     "a1b2c3d4-e5f6-4711-8899-aabbccddeeff",
     NIL,
     "Coast",
     "coast_src",
     "coast_src",
     0,
     1100000000 * SECOND,
     3,
     "",
     12785,
     12785,
     651409.5,
     {52, 39, 27.25f, true},
     {1, 43, 4.5f, true},
     {{"metadata.mrf", 0}, {"coast.ter", 10}, {"coast.lnt", 20}, {"coast.hnt", 30}},
     0,
     false,
     false,
     {"iVersion > 3"}},
    {"v4.xml",
     4,
     "0f3e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b",
     NIL,
     "Plains",
     "Plains_Src",
     "Plains_Src",
     0,
     1200000000 * SECOND,
     0,
     "32U",
     1024,
     2048,
     500000.0,
     {},
     {},
     {{"metadata.mrf", 0}, {"plains.ter", 4}, {"plains.lnt", 5}},
     17,
     false,
     false,
     {"iVersion > 4"}},
    {"v5.xml",
     5,
     "11111111-2222-4333-8444-555555555555",
     NIL,
     "Hills",
     "Hills_Src",
     "",
     0,
     1300000000 * SECOND,
     5,
     "NA",
     4096,
     4096,
     155000.0,
     {},
     {},
     {{"metadata.mrf", 0}, {"hills.ter", 100}, {"hills.lnt", 200}, {"hills.hnt", 300}},
     0,
     false,
     true,
     {"iVersion <= 4", "iVersion > 8"}},
    {"v8.xml",
     8,
     "22222222-3333-4444-8555-666666666666",
     "11111111-2222-4333-8444-555555555555",
     "Hills Delta",
     "hills_src",
     "hills_h",
     0,
     1400000000 * SECOND,
     5,
     "NA",
     4096,
     4096,
     155000.0,
     {},
     {},
     {{"metadata.mrf", 0}, {"Hills.dlnt", 777}, {"hills.dhnt", 888}},
     123456,
     false,
     false,
     {}},
    {"v9.xml",
     9,
     "33333333-4444-4555-8666-777777777777",
     NIL,
     "Desert [autocreated base]",
     "desert",
     "desert",
     -1,
     1500000000 * SECOND,
     7,
     "33T",
     16384,
     8192,
     601234.125,
     {},
     {},
     {{"metadata.mrf", 0}, {"desert.ter", 1}, {"desert.lnt", 2}},
     987654321,
     true,
     false,
     {}},
    {"v10.xml",
     10,
     "b0da6e7b-ee0c-42ee-acb0-c74389b7a064",
     NIL,
     "Alpine Valley & Lakes",
     "alpine",
     "alpine_h",
     12345,
     1700000000 * SECOND,
     0,
     "32T",
     2048,
     1024,
     612345.67890123452,
     {},
     {},
     {{"metadata.mrf", 0},
      {"Alpine.TER", 123456789012},
      {"alpine.lnt", 2000},
      {"alpine.hnt", 3000},
      {"actors/house.x", 11},
      {"actors/sub/b.txt", 12},
      {"terrain/rock/Rock.DDS", 15}},
     3409664,
     false,
     true,
     {}},
};

} // namespace

// For each fixture, checks the returned version, the logged expressions and every field in its
// row. A base map must resolve its terrain path to the second listed file inside the package
// folder. Any other map must report the package folder as its directory.
TEST(MetadataDocument, FixturesReadPerVersion)
{
    for (const FixtureCase& c : FIXTURES) {
        SCOPED_TRACE(c.file);
        ScopedCapturingLog log;
        CMapImpl map;
        EXPECT_EQ(ReadFixture(map, c.file), c.version);
        EXPECT_EQ(FailedChecks(log.log()), c.failedChecks);
        EXPECT_EQ(boost::uuids::to_string(map.GetUID()), c.uid);
        EXPECT_EQ(boost::uuids::to_string(map.GetBaseUID()), c.baseUID);
        EXPECT_EQ(map.GetName(), c.name);
        EXPECT_EQ(map.GetSourceTerrainMap(), c.sourceTerrain);
        EXPECT_EQ(map.GetSourceHeightMap(), c.sourceHeight);
        EXPECT_EQ(map.GetSourceScenarioChecksum(), c.scenario);
        EXPECT_EQ(map.GetSaveDate(), c.saveDate);
        const IMap::GeoInformation geo = map.GetMapInformation();
        EXPECT_EQ(geo.lProjection, c.projection);
        EXPECT_STREQ(geo.szUTMZone, c.zone);
        EXPECT_EQ(geo.lWidth, c.width);
        EXPECT_EQ(geo.lHeight, c.height);
        EXPECT_EQ(geo.bottomLeftTM.x, c.cornerX);
        EXPECT_EQ(geo.latitude.lDegrees, c.latitude.degrees);
        EXPECT_EQ(geo.latitude.lMinutes, c.latitude.minutes);
        EXPECT_EQ(geo.latitude.fSeconds, c.latitude.seconds);
        EXPECT_EQ(geo.latitude.bPositive, c.latitude.positive);
        EXPECT_EQ(geo.longitude.lDegrees, c.longitude.degrees);
        EXPECT_EQ(geo.longitude.fSeconds, c.longitude.seconds);
        EXPECT_EQ(geo.longitude.bPositive, c.longitude.positive);
        EXPECT_EQ(map.GetFileList(), c.files);
        EXPECT_EQ(map.GetChecksum(), c.checksum);
        EXPECT_EQ(map.IsAutoCreatedBase(), c.autoCreated);
        EXPECT_EQ(map.IsReservedFlagSet(), c.reserved);
        if (map.IsBaseMap()) {
            EXPECT_EQ(map.GetTerrainMapPath(), PACKAGE_FOLDER / c.files[1].first);
        } else {
            EXPECT_EQ(map.GetPackageDirectory(false), PACKAGE_FOLDER);
        }
    }
}

// Writes each fixture as version 10 with custom files and a comment containing dashes, then reads
// the output back. The reread must report version 10 with no failed checks and match the first
// model apart from angles. Writing it again must give byte-identical text, so the output no longer
// changes after one pass.
TEST(MetadataDocument, FixturesRoundTripThroughTheWriter)
{
    for (const FixtureCase& c : FIXTURES) {
        SCOPED_TRACE(c.file);
        CMapImpl first;
        ReadFixture(first, c.file);
        MetadataWriteOptions options;
        options.comment = "round -- trip-";
        // Dividing by SECOND truncates. That is exact here because every fixture date is a whole
        // number of seconds times SECOND.
        options.saveDateSeconds = first.GetSaveDate() / SECOND;
        options.writeCustomFiles = true;
        const std::string written = Write(first, options);

        ScopedCapturingLog log;
        CMapImpl second;
        EXPECT_EQ(ReadText(second, written), 10);
        EXPECT_TRUE(FailedChecks(log.log()).empty()) << written;
        // Latitude and longitude are derived data, never written.
        ExpectSameModel(first, second, false);
        EXPECT_EQ(Write(second, options), written);
    }
}

// Fixes the exact text written for the v8 delta. The comment "a--b" is written as "a- -b". The
// save date comes from the options, while the simulated date comes from the model. The terrain and
// plain height elements are written empty, the delta elements carry a name and size, and no
// custom_files element appears.
TEST(MetadataDocument, WrittenVersion10Layout)
{
    CMapImpl delta;
    ReadFixture(delta, "v8.xml");
    MetadataWriteOptions options;
    options.comment = "a--b";
    options.saveDateSeconds = 1700000001;
    options.writeCustomFiles = true; // ignored for a delta
    const std::string text = Write(delta, options);
    const std::string expected = R"(<mappackage version="10" flags="0">
    <!--a- -b-->
    <uid>22222222-3333-4444-8555-666666666666</uid>
    <uid_base>11111111-2222-4333-8444-555555555555</uid_base>
    <name>Hills Delta</name>
    <sourcemaps ter="hills_src" hgt="hills_h"/>
    <description>Delta of hills</description>
    <author>D</author>
    <copyright>E</copyright>
    <savedate>1700000001</savedate>
    <simulateddate>1400000000</simulateddate>
    <georeference projection="5" utmzone="NA">
        <bottomLeftTM x="155000" z="463000"/>
        <dimensions width="4096" height="4096"/>
    </georeference>
    <terrainmap/>
    <heightmap_lo/>
    <heightmap_lo_delta filesize="777">Hills.dlnt</heightmap_lo_delta>
    <heightmap_hi/>
    <heightmap_hi_delta filesize="888">hills.dhnt</heightmap_hi_delta>
    <checksum>123456</checksum>
</mappackage>
)";
    EXPECT_EQ(text, expected);
}

// A base map writes custom_files only when writeCustomFiles is set. Each entry is written relative
// to its category folder, so list entry actors/sub/b.txt of size 12 becomes custom_file sub/b.txt.
// Entries keep list order, so house.x comes before rock/Rock.DDS.
TEST(MetadataDocument, CustomFilesOnlyWhenAskedAndForABase)
{
    CMapImpl base;
    ReadFixture(base, "v10.xml");
    MetadataWriteOptions options;
    EXPECT_EQ(Write(base, options).find("custom_files"), std::string::npos);
    options.writeCustomFiles = true;
    const std::string text = Write(base, options);
    EXPECT_NE(text.find("<custom_file filesize=\"12\">sub/b.txt</custom_file>"), std::string::npos);
    EXPECT_LT(text.find("house.x"), text.find("rock/Rock.DDS"));
}

// Comments containing "--", or ending in a dash, must still produce a document that tinyxml2
// parses, and its first child must be a comment with no "--" left in it.
TEST(MetadataDocument, CommentsStayWellFormed)
{
    for (const char* comment : {"--", "a---b", "ends-", "-->", "plain"}) {
        CMapImpl map;
        MetadataWriteOptions options;
        options.comment = comment;
        const std::string text = Write(map, options);
        tinyxml2::XMLDocument document;
        EXPECT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS) << text;
        const tinyxml2::XMLNode* first = document.RootElement()->FirstChild();
        ASSERT_NE(first->ToComment(), nullptr) << text;
        EXPECT_EQ(std::string(first->Value()).find("--"), std::string::npos);
    }
}

// Each case gives either the exact exception text, or a check run on the model with a copy taken
// before the read, plus the assertion expressions the read must log. Numbers keep their leading
// decimal digits, so "0x10" reads as 0 and " 42xyz" as 42. Checksum -1 wraps to 4294967295, while
// 4294967296 and "abc" leave 0. A later invalid or empty checksum does not replace an earlier 7.
// File names that are absolute, contain "..", or use backslashes outside custom files throw.
TEST(MetadataDocument, MalformedValues)
{
    using Check = std::function<void(const CMapImpl& after, const CMapImpl& before)>;
    // Every document built this way has an author element, so the root is never without a child
    // element.
    const auto v10 = [](const std::string& body) {
        return "<mappackage version=\"10\"><author>x</author>" + body + "</mappackage>";
    };
    const auto geo = [](const CMapImpl& m) { return m.GetMapInformation(); };
    // error is the expected what() text when the read must throw, and null otherwise. In that case
    // check inspects the model after the read.
    const struct
    {
        std::string document;
        const char* error;
        Check check;
        std::vector<std::string> failedChecks;
    } cases[] = {
        // root attributes
        {"<mappackage version=\"11\"><uid/></mappackage>", "Invalid version", nullptr, {}},
        {"<mappackage version=\"10\"/>", "Root element not found", nullptr, {}},
        {"<mappackage version=\"10\"><!--only a comment--></mappackage>",
         "Root element not found",
         nullptr,
         {}},
        {"<mappackage version=\"0x10\"><dimensions width=\"7\"/></mappackage>",
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) { EXPECT_EQ(m.GetWidth(), 7); },
         {}},
        {"<mappackage version=\"ten\" flags=\"True\"><sourcemaps ter=\"t\"/></mappackage>",
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) {
             // A non-numeric version leaves the source terrain unset and logs "iVersion > 4". A
             // non-numeric flags value leaves the reserved flag clear.
             EXPECT_EQ(m.GetSourceTerrainMap(), "");
             EXPECT_FALSE(m.IsReservedFlagSet());
         },
         {"iVersion > 4"}},
        {"<mappackage version=\"-3\" flags=\"-1\"><fallback_name>f</fallback_name></mappackage>",
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) {
             // Version -3 still reads fallback_name into the source height map, and flags -1 sets
             // both the autocreated and the reserved bit.
             EXPECT_EQ(m.GetSourceHeightMap(), "f");
             EXPECT_TRUE(m.IsAutoCreatedBase() && m.IsReservedFlagSet());
         },
         {}},
        {"<mappackage version=\"10\"><dimensions width=\"7\"/><georeference><dimensions "
         "width=\"2048\"/></georeference></mappackage>",
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) { EXPECT_EQ(m.GetWidth(), 2048); },
         {"iVersion <= 2"}},
        // checksum: "%u"
        {v10("<checksum>abc</checksum>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) { EXPECT_EQ(m.GetChecksum(), 0u); },
         {}},
        {v10("<checksum>7</checksum><checksum>abc</checksum><checksum/>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) { EXPECT_EQ(m.GetChecksum(), 7u); },
         {}},
        {v10("<checksum>-1</checksum>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) { EXPECT_EQ(m.GetChecksum(), 4294967295u); },
         {}},
        {v10("<checksum>0x10</checksum>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) { EXPECT_EQ(m.GetChecksum(), 0u); },
         {}},
        {v10("<checksum> 42xyz</checksum>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) { EXPECT_EQ(m.GetChecksum(), 42u); },
         {}},
        {v10("<checksum>4294967296</checksum>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) { EXPECT_EQ(m.GetChecksum(), 0u); },
         {}},
        // UUIDs
        {v10("<uid></uid><uid_base/>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl& before) {
             // Empty uid elements leave the UID the map had before the read, and an empty uid_base
             // keeps the map a base map.
             EXPECT_EQ(m.GetUID(), before.GetUID());
             EXPECT_TRUE(m.IsBaseMap());
         },
         {}},
        {v10("<uid>not-a-uuid</uid>"), "invalid uuid string", nullptr, {}},
        {v10("<uid_base>6f9619ff-8b86-d011-b42d-00c04fc964f</uid_base>"),
         "invalid uuid string",
         nullptr,
         {}},
        {v10("<uid>6F9619FF8B86D011B42D00C04FC964FF</uid>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) {
             // Thirty-two upper-case hex digits without dashes are accepted, and come back in
             // lower-case dashed form.
             EXPECT_EQ(boost::uuids::to_string(m.GetUID()), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
         },
         {}},
        // texts
        {v10("<name></name><name/>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) { EXPECT_EQ(m.GetName(), "Package Folder"); },
         {}},
        {v10("<name>first</name><name>second</name><foo>bar</foo>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) { EXPECT_EQ(m.GetName(), "second"); },
         {}},
        // dates
        {v10("<savedate>abc</savedate><simulateddate>12abc</simulateddate>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) {
             // "abc" reads as 0, while "12abc" keeps its leading digits and gives 12 seconds.
             EXPECT_EQ(m.GetSaveDate(), 0);
             EXPECT_EQ(m.GetSimulatedDate(), 12 * SECOND);
         },
         {}},
        {v10("<savedate>922337203685477580</savedate><simulateddate>99999999999999999999</"
             "simulateddate>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl& before) {
             // Seconds whose product with SECOND would not fit in int64, such as
             // 922337203685477580, or that exceed int64 themselves, leave both dates as they were
             // before the read.
             EXPECT_EQ(m.GetSaveDate(), before.GetSaveDate());
             EXPECT_EQ(m.GetSimulatedDate(), before.GetSimulatedDate());
         },
         {}},
        {v10("<savedate>-5</savedate><simulateddate>922337203685</simulateddate>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) {
             // Negative seconds are kept. 922337203685 is the largest whole number of seconds that
             // still fits, since times SECOND it gives 9223372036850000000, below the int64
             // maximum.
             EXPECT_EQ(m.GetSaveDate(), -5 * SECOND);
             EXPECT_EQ(m.GetSimulatedDate(), 922337203685 * SECOND);
         },
         {}},
        // file sizes: "%lld", missing 0, negative clamped
        {v10("<terrainmap filesize=\"-5\">a.ter</terrainmap><heightmap_lo filesize=\"0x10\">a.lnt</"
             "heightmap_lo><heightmap_hi filesize=\"1e3\">a.hnt</heightmap_hi>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) {
             // File sizes keep their leading decimal digits: -5 is clamped to 0, "0x10" reads as 0
             // and "1e3" as 1. The list order is terrain, low height map, then high height map.
             const MapFileList expected = {
                 {"metadata.mrf", 0}, {"a.ter", 0}, {"a.lnt", 0}, {"a.hnt", 1}};
             EXPECT_EQ(m.GetFileList(), expected);
         },
         {}},
        {v10("<terrainmap>A.TER</terrainmap><heightmap_lo "
             "filesize=\"9223372036854775808\">a.lnt</heightmap_lo>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) {
             // A missing filesize counts as 0. 9223372036854775808, one past the int64 maximum,
             // also gives 0. The upper-case terrain name is kept as written.
             const MapFileList expected = {{"metadata.mrf", 0}, {"A.TER", 0}, {"a.lnt", 0}};
             EXPECT_EQ(m.GetFileList(), expected);
         },
         {}},
        // file names may not leave the package folder
        {v10("<terrainmap>../evil.ter</terrainmap>"),
         "Invalid file name '../evil.ter' in metadata!",
         nullptr,
         {}},
        {v10("<heightmap_lo>/etc/passwd</heightmap_lo>"),
         "Invalid file name '/etc/passwd' in metadata!",
         nullptr,
         {}},
        {v10("<heightmap_hi>sub\\x.hnt</heightmap_hi>"),
         "Invalid file name 'sub\\x.hnt' in metadata!",
         nullptr,
         {}},
        {v10("<heightmap_lo_delta>C:\\maps\\x.dlnt</heightmap_lo_delta>"),
         "Invalid file name 'C:\\maps\\x.dlnt' in metadata!",
         nullptr,
         {}},
        {v10("<heightmap_hi_delta>..</heightmap_hi_delta>"),
         "Invalid file name '..' in metadata!",
         nullptr,
         {}},
        {v10("<custom_files><custom_file>..\\..\\x.x</custom_file></custom_files>"),
         "Invalid file name '..\\..\\x.x' in metadata!",
         nullptr,
         {}},
        {v10("<custom_files><custom_terrain_texture>//server/share/t.dds</custom_terrain_texture></"
             "custom_files>"),
         "Invalid file name '//server/share/t.dds' in metadata!",
         nullptr,
         {}},
        {v10("<custom_files><custom_file filesize=\"-1\">a\\b\\c.x</custom_file></"
             "custom_files><custom_files><custom_file>d.x</custom_file></custom_files>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) {
             // Both custom_files elements contribute. Backslashes in a custom name become slashes
             // under the actors folder, and size -1 is clamped to 0. With no terrain or height
             // elements, two empty entries still come before the custom files.
             const MapFileList expected = {
                 {"metadata.mrf", 0}, {"", 0}, {"", 0}, {"actors/a/b/c.x", 0}, {"actors/d.x", 0}};
             EXPECT_EQ(m.GetFileList(), expected);
         },
         {}},
        // georeference
        {v10("<georeference projection=\"0x10\" utmzone=\"32VX\"/>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) {
             // "0x10" as a projection gives 0. A four-character zone fails the "strlen(utmzone) <=
             // 3" check and leaves the zone empty.
             EXPECT_EQ(geo(m).lProjection, 0);
             EXPECT_STREQ(geo(m).szUTMZone, "");
         },
         {"strlen(utmzone) <= 3"}},
        {v10("<georeference projection=\"7\" utmzone=\"33X\"/><georeference/>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) {
             EXPECT_EQ(geo(m).lProjection, 0); // the later element wins; missing counts as 0
             EXPECT_STREQ(geo(m).szUTMZone, "");
         },
         {}},
        {v10("<georeference projection=\"True\"><bottomLeftTM x=\"nan\" z=\"abc\"/><bottomLeftTM "
             "x=\"5\"/><dimensions width=\"1024.9\" height=\"True\"/></georeference>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) {
             // "True" as a projection gives 0. From the first bottomLeftTM, "nan" yields NaN for x
             // and "abc" yields 0 for z. Width "1024.9" keeps its integer part 1024, and height
             // "True" gives 0.
             EXPECT_EQ(geo(m).lProjection, 0);
             EXPECT_TRUE(std::isnan(geo(m).bottomLeftTM.x)); // the first child counts
             EXPECT_EQ(geo(m).bottomLeftTM.z, 0.0);
             EXPECT_EQ(geo(m).lWidth, 1024);
             EXPECT_EQ(geo(m).lHeight, 0);
         },
         {}},
        {"<mappackage version=\"3\"><georeference><latitude degrees=\"x\" minutes=\"7\" "
         "north=\"True\"/><longitude degrees=\"8\" seconds=\"1.5e1\" east=\"2\"/></georeference></"
         "mappackage>",
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) {
             // Version 3 still reads latitude and longitude. Non-numeric degrees give 0,
             // north="True" leaves the latitude negative, seconds accept exponent notation so
             // 1.5e1 is 15, and east="2" counts as positive. The next case shows that version 4 no
             // longer fills latitude.
             EXPECT_EQ(geo(m).latitude.lDegrees, 0);
             EXPECT_EQ(geo(m).latitude.lMinutes, 7);
             EXPECT_FALSE(geo(m).latitude.bPositive);
             EXPECT_EQ(geo(m).longitude.lDegrees, 8);
             EXPECT_EQ(geo(m).longitude.fSeconds, 15.0f);
             EXPECT_TRUE(geo(m).longitude.bPositive);
         },
         {}},
        {"<mappackage version=\"4\"><georeference><latitude degrees=\"9\"/></georeference></"
         "mappackage>",
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) { EXPECT_EQ(geo(m).latitude.lDegrees, 0); },
         {}},
        // source maps and scenario
        {v10("<sourcemaps hgt=\"H\"/><sourcescenario checksum=\"4294967295\"/>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) {
             // Without a ter attribute the source terrain stays empty. Scenario checksum
             // 4294967295 wraps to -1 in the signed field.
             EXPECT_EQ(m.GetSourceTerrainMap(), "");
             EXPECT_EQ(m.GetSourceHeightMap(), "H");
             EXPECT_EQ(m.GetSourceScenarioChecksum(), -1);
         },
         {}},
        {v10("<sourcescenario checksum=\"0x10\"/><fallback_name>f</fallback_name>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) {
             // In version 10, fallback_name logs "iVersion <= 4" and fills no source map, and
             // scenario checksum "0x10" reads as 0.
             EXPECT_EQ(m.GetSourceScenarioChecksum(), 0);
             EXPECT_EQ(m.GetSourceTerrainMap(), "");
         },
         {"iVersion <= 4"}},
        // content bits come only from file elements with text
        {v10("<uid_base>6f9619ff-8b86-d011-b42d-00c04fc964ff</uid_base><terrainmap/>"
             "<heightmap_lo_delta>d.dlnt</heightmap_lo_delta><heightmap_hi_delta/>"),
         nullptr,
         [&](const CMapImpl& m, const CMapImpl&) {
             // For a delta, only the delta element that has text enters the list. The empty
             // terrainmap and heightmap_hi_delta add nothing, and the class invariant still holds.
             const MapFileList expected = {{"metadata.mrf", 0}, {"d.dlnt", 0}};
             EXPECT_EQ(m.GetFileList(), expected);
             EXPECT_TRUE(m.VerifyClassInvariant());
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        ScopedCapturingLog log;
        CMapImpl map;
        // Checks that expect unchanged fields compare against this copy of the default map.
        const CMapImpl before = map;
        if (c.error != nullptr) {
            try {
                ReadText(map, c.document);
                ADD_FAILURE() << "no exception";
            } catch (const std::exception& e) {
                EXPECT_STREQ(e.what(), c.error);
                // In this table, UUID parse errors are the only expected errors that are not
                // CMapPackageException.
                const bool packageFailure = dynamic_cast<const CMapPackageException*>(&e);
                EXPECT_EQ(packageFailure, std::string(c.error) != "invalid uuid string");
            }
        } else {
            ReadText(map, c.document);
            c.check(map, before);
        }
        // Logged expressions are compared for throwing and succeeding cases alike.
        EXPECT_EQ(FailedChecks(log.log()), c.failedChecks);
    }
}

// Sums clamp at the uint64 maximum instead of wrapping: (max - 1) + 1 is max, and max + max stays
// max.
TEST(MetadataDocument, SizeSumsSaturate)
{
    const uint64_t largest = std::numeric_limits<uint64_t>::max();
    EXPECT_EQ(SaturatingAdd(1, 2), 3u);
    EXPECT_EQ(SaturatingAdd(largest - 1, 1), largest);
    EXPECT_EQ(SaturatingAdd(largest, largest), largest);
}
