/*
 * Tests how CMapImpl loads package metadata: published bases, deltas linked through a
 * CMapDirectory, checksum verification by document version, missing artwork, malformed documents,
 * old georeference formats and the unverified metadata reader. Most tests write a folder with
 * WriteTestPackage, alter the disk afterwards, then construct CMapImpl from metadata.mrf. They
 * compare its paths, file list and thrown messages. Failed internal checks surface as log lines
 * starting "Assertion failed!", which the MapLoading fixture captures and HasCheck matches by
 * expression. LoadFailure converts a thrown exception into its message, empty when the load
 * succeeds.
 */
#include <functional>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/mappackage/mapchecksum.h"
#include "common/mappackage/mapdirectory.h"
#include "common/resource/resourceutils.h"
#include "common/tinyxml2/xmlhelper.h"
#include "tests/common/maploading_packages.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

boost::uuids::uuid NewUID()
{
    return boost::uuids::random_generator()();
}

// The expression must be followed by a space in the log line, so a shorter expression does not
// match a longer one that starts the same way.
bool HasCheck(const CapturedLog& log, const std::string& expression)
{
    return log.Contains("Assertion failed! '" + expression + " ", "assertion");
}

// The message of the exception the load throws; empty when it loads.
std::string LoadFailure(const fs::path& metadataFile, const IMapDirectory* directory)
{
    try {
        CMapImpl map(metadataFile, directory);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// A package folder with a base package; `folder()` holds it.
class MapLoading : public ::testing::Test
{
protected:
    // Base gives each case its own package folder under the scratch folder, so the cases of one
    // test never share files.
    fs::path folder() const { return m_Scratch.path(); }
    fs::path Base(const std::string& name) const { return folder() / name; }

    ScratchFolder m_Scratch;
    // The capture lives as long as the fixture, so every line a test logs is kept unless the test
    // clears it.
    ScopedCapturingLog m_Log;
};

} // namespace

TEST(MapChecksum, SumShiftsEachByteByItsPosition)
{
    // Each byte is shifted five bits further per position. For "abc" that is (97<<5) + (98<<10) +
    // (99<<15) = 3104 + 100352 + 3244032 = 3347488.
    EXPECT_EQ(ChecksumSum("abc", 3), 3347488u);
    EXPECT_EQ(ChecksumSum("", 0), 0u);
    // The expected sum shows the shift wrapping: the fourth byte is added unshifted and the fifth
    // is shifted by 5 again.
    const unsigned char high[5] = {255, 255, 255, 255, 1};
    EXPECT_EQ(ChecksumSum(high, 5), (255u << 5) + (255u << 10) + (255u << 15) + 255u + (1u << 5));
}

TEST_F(MapLoading, ChecksumCoversSizesNameAndSourceTerrainMap)
{
    CMapImpl map;
    WriteFileOfSize(folder() / "a.ter", 1000);
    WriteFileOfSize(folder() / "a.lnt", 2000);
    map.SetTerrainMapPath(folder() / "a.ter");
    map.SetLNTHeightMapPath(folder() / "a.lnt");
    map.SetName("abc");
    map.SetSourceMaps("abc", "");
    // Versions 10 and 7 give the same sum, while version 6 yields 0.
    EXPECT_EQ(map.FindChecksum(10), 3409664u);
    EXPECT_EQ(map.FindChecksum(7), 3409664u);
    EXPECT_EQ(map.FindChecksum(6), 0u);
    EXPECT_FALSE(m_Log->Contains("Assertion failed!"));
}

TEST_F(MapLoading, PublishedBaseLoadsWithPathsSizesAndStems)
{
    TestPackage described;
    described.uid = NewUID();
    described.name = "Alpine";
    described.sourceTerrainMap = "Alpine.TER";
    described.hntSize = 3000;
    described.customFiles = {"house.x", "sub/b.txt"};
    described.customTextures = {"rock.dds"};
    // The defaults add map.ter at 1000 bytes and map.lnt at 2000; hntSize adds map.hnt at 3000,
    // and each artwork file is 7 bytes.
    const fs::path file = WriteTestPackage(Base("alpine"), described);

    CMapImpl map(file, nullptr);
    const fs::path packageFolder = fs::canonical(Base("alpine"));
    EXPECT_EQ(map.GetUID(), described.uid);
    EXPECT_TRUE(map.IsBaseMap());
    EXPECT_NE(map.GetChecksum(), 0u);
    EXPECT_EQ(map.GetName(), "Alpine");
    // Alpine.TER is kept as its lower-case stem.
    EXPECT_EQ(map.GetSourceTerrainMap(), "alpine");
    EXPECT_EQ(map.GetTerrainMapPath(), packageFolder / "map.ter");
    EXPECT_EQ(map.GetPackageDirectory(true), packageFolder);
    const MapFileList expected = {
        {"metadata.mrf", 0},   {"map.ter", 1000},       {"map.lnt", 2000},      {"map.hnt", 3000},
        {"actors/house.x", 7}, {"actors/sub/b.txt", 7}, {"terrain/rock.dds", 7}};
    EXPECT_EQ(map.GetFileList(), expected);
    const IMap::GeoInformation geo = map.GetMapInformation();
    // The loader derives the top-right corner from the width in map units, so the 512784.0 written
    // by TestGeoInformation is replaced.
    EXPECT_EQ(geo.topRightTM.x, 500000.0 + static_cast<double>(1024 * MAP_UNIT_SIZE));
    EXPECT_EQ(geo.latitude.lDegrees, 45); // 5000000 m north in zone 32T
    EXPECT_TRUE(geo.longitude.bPositive);
    EXPECT_FALSE(m_Log->Contains("Assertion failed!"));
}

// How the files of a published package changed after publishing, and what loading says.
struct VerificationCase
{
    const char* name;
    // The document version, which decides whether sizes are verified on load.
    int version;
    // Applied to the package folder after it is written and before it is loaded.
    std::function<void(const fs::path& folder)> change;
    const char* failure; // empty: loads
    // The lists expected on the verification exception, with paths relative to the package folder.
    std::vector<fs::path> missingActors;
    std::vector<fs::path> missingTextures;
    const char* check; // failed check that is logged, or null
};

TEST_F(MapLoading, VerificationTable)
{
    const auto nothing = [](const fs::path&) {};
    const std::vector<VerificationCase> cases = {
        {"intact", 10, nothing, "", {}, {}, nullptr},
        {"terrain grew",
         10,
         [](const fs::path& f) { fs::resize_file(f / "map.ter", 1001); },
         "Checksum verification failed!",
         {},
         {},
         nullptr},
        {"height map missing",
         10,
         [](const fs::path& f) { fs::remove(f / "map.lnt"); },
         "Checksum verification failed!",
         {},
         {},
         "exists(m_LNTHeightMapPath)"},
        {"version 8 verified",
         8,
         [](const fs::path& f) { fs::resize_file(f / "map.lnt", 1); },
         "Checksum verification failed!",
         {},
         {},
         nullptr},
        {"version 7 not verified",
         7,
         [](const fs::path& f) { fs::resize_file(f / "map.lnt", 1); },
         "",
         {},
         {},
         nullptr},
        {"artwork missing",
         10,
         [](const fs::path& f) {
             // The actor and the texture land in separate lists on the exception.
             fs::remove(f / "actors/sub/b.txt");
             fs::remove(f / "terrain/rock.dds");
         },
         "Missing artwork!",
         {"actors/sub/b.txt"},
         {"terrain/rock.dds"},
         nullptr},
        {"letter case differs",
         10,
         [](const fs::path& f) {
             // Differences in letter case in file and folder names still load.
             fs::rename(f / "map.ter", f / "MAP.Ter");
             fs::rename(f / "actors/sub", f / "actors/SUB");
             fs::rename(f / "terrain/rock.dds", f / "terrain/Rock.DDS");
         },
         "",
         {},
         {},
         nullptr},
        {"artwork folder counts",
         10,
         [](const fs::path& f) {
             // A folder under the listed name is accepted in place of the file.
             fs::remove(f / "actors/house.x");
             fs::create_directory(f / "actors/house.x");
         },
         "",
         {},
         {},
         nullptr},
    };
    for (const VerificationCase& test : cases) {
        SCOPED_TRACE(test.name);
        // The log is cleared per case so one case's failed check cannot satisfy another's.
        m_Log.log().Clear();
        TestPackage described;
        described.version = test.version;
        described.customFiles = {"house.x", "sub/b.txt"};
        described.customTextures = {"rock.dds"};
        const fs::path file = WriteTestPackage(Base(test.name), described);
        test.change(Base(test.name));
        // Only CMapPackageVerificationException is caught, so any other exception fails the whole
        // test. The expected message is checked on both branches.
        try {
            CMapImpl map(file, nullptr);
            EXPECT_STREQ(test.failure, "");
        } catch (const CMapPackageVerificationException& e) {
            EXPECT_STREQ(e.what(), test.failure);
            EXPECT_EQ(e.m_MissingActorFiles, test.missingActors);
            EXPECT_EQ(e.m_MissingTextureFiles, test.missingTextures);
        }
        if (test.check != nullptr) {
            EXPECT_TRUE(HasCheck(m_Log.log(), test.check));
            // Each of these cases also expects a logged check with the expression FALSE.
            EXPECT_TRUE(HasCheck(m_Log.log(), "FALSE"));
        }
    }
}

TEST_F(MapLoading, VersionsFourToEightTakeSizesFromTheDisk)
{
    TestPackage described;
    described.version = 6;
    const fs::path file = WriteTestPackage(Base("old"), described);
    // After this resize, version 6 still loads, and its list takes the size from the disk rather
    // than the 1000 written in the document.
    fs::resize_file(Base("old") / "map.ter", 1234);
    CMapImpl map(file, nullptr);
    // Index 1 is the terrain map, right after metadata.mrf.
    EXPECT_EQ(map.GetFileList()[1], (std::make_pair(fs::path("map.ter"), uint64_t{1234})));
}

TEST_F(MapLoading, DeltaTakesItsBasesFilesAndChecksumIgnoresThem)
{
    CMapDirectory directory;
    TestPackage base;
    base.uid = DEFAULT_MAP_UID;
    // The base is left unpublished, while the delta is published by default.
    base.publish = false;
    WriteTestPackage(Base("base"), base);
    TestPackage delta;
    delta.baseUID = DEFAULT_MAP_UID;
    delta.dlntSize = 500;
    // The delta lives under the base's deltas folder, so its package directory with true is the
    // base's folder.
    const fs::path deltaFile = WriteTestPackage(Base("base") / "deltas" / "d", delta);
    // The base's files changing does not touch the delta's checksum.
    fs::resize_file(Base("base") / "map.ter", 5000);
    directory.Refresh(folder());
    ASSERT_EQ(directory.GetMaps(false).size(), 2u);

    CMapImpl map(deltaFile, &directory);
    const fs::path baseFolder = fs::canonical(Base("base"));
    EXPECT_FALSE(map.IsBaseMap());
    EXPECT_EQ(map.GetTerrainMapPath(), baseFolder / "map.ter");
    EXPECT_EQ(map.GetLNTHeightMapPath(), baseFolder / "map.lnt");
    EXPECT_EQ(map.GetDeltaLNTHeightMapPath(), baseFolder / "deltas/d/map.dlnt");
    // Only the delta's own file counts, so the 5000 bytes now on the base's terrain map affect
    // neither this list nor the delta's load.
    const MapFileList expected = {{"metadata.mrf", 0}, {"map.dlnt", 500}};
    EXPECT_EQ(map.GetFileList(), expected);
    EXPECT_EQ(map.GetPackageDirectory(true), baseFolder);
}

TEST_F(MapLoading, DeltaWithoutItsBaseFails)
{
    TestPackage delta;
    delta.baseUID = NewUID();
    delta.dlntSize = 500;
    const fs::path file = WriteTestPackage(Base("delta"), delta);
    CMapDirectory empty;
    // An empty directory and no directory at all fail the same way.
    EXPECT_EQ(LoadFailure(file, &empty), "Could not find base map for delta map!");
    EXPECT_EQ(LoadFailure(file, nullptr), "Could not find base map for delta map!");

    CMapImpl unlinked;
    unlinked.SetBaseUID(delta.baseUID);
    try {
        // Linking without a directory throws, and the failed check is logged with the expression
        // false.
        unlinked.LinkUpDelta(nullptr);
        ADD_FAILURE() << "linked without a directory";
    } catch (const CMapPackageException& e) {
        EXPECT_STREQ(e.what(), "Could not locate base map to link up to!");
    }
    EXPECT_TRUE(HasCheck(m_Log.log(), "false"));
}

TEST_F(MapLoading, DocumentFailures)
{
    TestPackage noLowResolution;
    // With lntSize 0 the base has no low-resolution height map, which the loader rejects as a
    // broken invariant.
    noLowResolution.lntSize = 0;
    const fs::path invariant = WriteTestPackage(Base("invariant"), noLowResolution);
    TestPackage badUID;
    badUID.uidText = "not-a-uuid";
    const fs::path malformed = WriteTestPackage(Base("uid"), badUID);
    // Each garbage file is 100 bytes under a different extension. The .mrf and .xml cases are told
    // apart by their messages, while the .txt copy of a valid document fails on its extension
    // alone.
    WriteFileOfSize(folder() / "garbage.mrf", 100);
    WriteFileOfSize(folder() / "garbage.xml", 100);
    fs::copy_file(invariant, folder() / "metadata.txt");

    EXPECT_EQ(LoadFailure(invariant, nullptr), "Class invariant verification failed!");
    // The UUID parser's own message comes through unchanged.
    EXPECT_EQ(LoadFailure(malformed, nullptr), "invalid uuid string");
    EXPECT_EQ(LoadFailure(folder() / "garbage.mrf", nullptr), "Could not open MRF root element");
    EXPECT_EQ(LoadFailure(folder() / "garbage.xml", nullptr), "Could not open XML root element");
    EXPECT_EQ(LoadFailure(folder() / "metadata.txt", nullptr), "Unknown file extension");
}

TEST_F(MapLoading, BaseWithoutTerrainMapFindsArtworkBesideItsHeightMap)
{
    TestPackage described;
    described.terrainSize = 0;
    described.customFiles = {"house.x"};
    const fs::path file = WriteTestPackage(Base("noterrain"), described);
    // The same relative file in the working directory must not be what is found.
    const fs::path workingFolder = fs::current_path();
    fs::current_path(folder());
    CMapImpl map(file, nullptr);
    // Without a terrain map, the package directory comes from the height map's folder.
    EXPECT_EQ(map.GetPackageDirectory(true), fs::canonical(Base("noterrain")));

    fs::remove(Base("noterrain") / "actors/house.x");
    // With the scratch folder as the working directory, this file sits at the same relative path
    // as the removed artwork, and the load must still report it missing.
    WriteFileOfSize(folder() / "actors/house.x", 1);
    EXPECT_EQ(LoadFailure(file, nullptr), "Missing artwork!");
    // Restores the working directory changed above so later tests resolve relative paths as
    // before.
    fs::current_path(workingFolder);
}

TEST_F(MapLoading, AutoCreatedBaseRuleUpToVersionNine)
{
    struct Case
    {
        int version;
        bool publish;
        bool expected;
    };
    // Only a published version 9 package whose folder name carries the marker counts as
    // auto-created. The version 10 and unpublished cases do not.
    for (const Case& test : {Case{9, true, true}, Case{10, true, false}, Case{9, false, false}}) {
        SCOPED_TRACE(test.version);
        TestPackage described;
        described.version = test.version;
        described.publish = test.publish;
        // The version and publish state go into the folder name so each case gets its own folder.
        const fs::path name = "Alps" + std::to_string(test.version) + (test.publish ? "p" : "u") +
                              " [autocreated base]";
        CMapImpl map(WriteTestPackage(Base(name.string()), described), nullptr);
        EXPECT_EQ(map.IsAutoCreatedBase(), test.expected);
    }
}

TEST(MapPostLoad, GridCornersAndOldMetreDimensions)
{
    ScopedCapturingLog log;
    CXMLHelper helper;
    // A minimal version 10 document holding only a georeference, so PostLoadInit works from the
    // corner and dimensions alone.
    const std::string v10 = "<mappackage version=\"10\"><georeference projection=\"0\" "
                            "utmzone=\"32T\"><bottomLeftTM x=\"500000.0\" z=\"5000000\"/>"
                            "<dimensions width=\"1024\" height=\"1024\"/></georeference>"
                            "</mappackage>";
    ASSERT_TRUE(helper.Parse(v10.data(), v10.size()));
    CMapImpl map;
    EXPECT_TRUE(map.PostLoadInit(map.ReadMetadata(*helper.m_Current, "/maps/p")));
    // The top-right corner is computed from the 1024-unit width, not read from the document.
    EXPECT_EQ(map.GetMapInformation().topRightTM.x, 512784.23828125);

    // Version 3 gives dimensions in metres. The test expects 12785 m to become 1024 units and
    // 20000 m to become 1602, while the corner moves by the metres unchanged.
    for (const auto& [metres, units] : {std::make_pair(12785, 1024), std::make_pair(20000, 1602)}) {
        const std::string v3 =
            "<mappackage version=\"3\"><georeference projection=\"0\"><latitude degrees=\"45\" "
            "north=\"true\"/><longitude degrees=\"9\" east=\"true\"/><dimensions width=\"" +
            std::to_string(metres) + "\" height=\"12785\"/></georeference></mappackage>";
        ASSERT_TRUE(helper.Parse(v3.data(), v3.size()));
        CMapImpl old;
        old.PostLoadInit(old.ReadMetadata(*helper.m_Current, "/maps/p"));
        const IMap::GeoInformation geo = old.GetMapInformation();
        EXPECT_EQ(geo.lWidth, units);
        EXPECT_EQ(geo.lHeight, 1024);
        EXPECT_EQ(geo.topRightTM.x, geo.bottomLeftTM.x + metres);
        // The UTM zone is derived from latitude 45 north and longitude 9 east.
        EXPECT_STREQ(geo.szUTMZone, "32T");
    }
}

TEST_F(MapLoading, UnverifiedMetadataReadsIdentityAndFiles)
{
    TestPackage described;
    described.uid = NewUID();
    described.baseUID = NewUID();
    // A delta with its own terrain map and a 30-byte delta height map. Its base is not on disk,
    // which this reader does not need.
    described.deltaTerrain = true;
    described.dhntSize = 30;
    described.name = "Delta";
    described.author = "Me";
    const fs::path file = WriteTestPackage(Base("delta"), described);

    std::string name, author, description, height, terrain;
    boost::uuids::uuid uid{}, baseUID{};
    bool published = false;
    MapFileList files;
    uint64_t total = 0;
    ASSERT_TRUE(CMapImpl::GetUnverifiedMetadataInformation(
        file, name, author, description, uid, baseUID, published, height, terrain, files, total));
    EXPECT_EQ(name, "Delta");
    EXPECT_EQ(author, "Me");
    EXPECT_EQ(uid, described.uid);
    EXPECT_EQ(baseUID, described.baseUID);
    EXPECT_TRUE(published);
    EXPECT_EQ(terrain, "alpine");
    EXPECT_EQ(height, "alpine_h");
    const MapFileList expected = {{"metadata.mrf", 0}, {"map.ter", 1000}, {"map.dhnt", 30}};
    EXPECT_EQ(files, expected);
    // total sums the listed sizes: 1000 + 30 = 1030.
    EXPECT_EQ(total, 1030u);

    // Version 4 has no source maps; a name leaving the folder makes the document unusable.
    ResourceUtils::CreateTextResourceFile(
        folder() / "v4.mrf",
        "<mappackage version=\"4\"><sourcemaps ter=\"a\" hgt=\"b\"/></mappackage>");
    ASSERT_TRUE(CMapImpl::GetUnverifiedMetadataInformation(folder() / "v4.mrf", name, author,
                                                           description, uid, baseUID, published,
                                                           height, terrain, files, total));
    // The version check fails and the source maps are left empty, yet the call still succeeds.
    EXPECT_TRUE(HasCheck(m_Log.log(), "iVersion > 4"));
    EXPECT_EQ(terrain, "");
    EXPECT_EQ(files, (MapFileList{{"metadata.mrf", 0}}));
    ResourceUtils::CreateTextResourceFile(
        folder() / "escape.mrf", "<mappackage><terrainmap>..\\x.ter</terrainmap></mappackage>");
    EXPECT_FALSE(CMapImpl::GetUnverifiedMetadataInformation(folder() / "escape.mrf", name, author,
                                                            description, uid, baseUID, published,
                                                            height, terrain, files, total));
    EXPECT_TRUE(files.empty());
    // A missing document also returns false.
    EXPECT_FALSE(CMapImpl::GetUnverifiedMetadataInformation(folder() / "none.mrf", name, author,
                                                            description, uid, baseUID, published,
                                                            height, terrain, files, total));
    ResourceUtils::CreateTextResourceFile(folder() / "uid.mrf",
                                          "<mappackage><uid>xyz</uid></mappackage>");
    // A malformed uid throws instead of returning false.
    EXPECT_THROW(CMapImpl::GetUnverifiedMetadataInformation(folder() / "uid.mrf", name, author,
                                                            description, uid, baseUID, published,
                                                            height, terrain, files, total),
                 std::runtime_error);
}
