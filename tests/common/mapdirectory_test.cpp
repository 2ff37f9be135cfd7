/*
 * Tests CMapDirectory. A fixture writes a folder mixing a default base with good, broken and
 * orphaned deltas, other bases that fail verification or creation, an unpublished base, and
 * entries that are not packages. The tests check what Refresh loads, in what order, what it logs,
 * and what it keeps when the default map or the folder is missing. Further tests cover lookups by
 * UUID, name, author, source maps, scenario and simulated date. Others open and close single
 * packages and create maps in memory, both by name and from a delta template. Base and Delta build
 * the package descriptions that WriteTestPackage puts on disk.
 */
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>

#include "common/mappackage/mapdirectory.h"
#include "tests/common/maploading_packages.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

// Ten million units per second, the scale these tests use for simulatedDate and for the date
// bounds. For example, 1000 * SECOND is 10^10.
constexpr int64_t SECOND = 10000000;

// A fresh random UUID on each call, so that packages never share one by accident.
boost::uuids::uuid NewUID()
{
    return boost::uuids::random_generator()();
}

// Keeps the order of the list, so that a whole GetMaps result can be compared at once.
std::vector<std::string> Names(const IMapDirectory::MapList& maps)
{
    std::vector<std::string> names;
    for (const IMap* map : maps) {
        names.push_back(map->GetName());
    }
    return names;
}

// The expression follows the opening quote, so it must match the start of the quoted expression in
// a failed-assertion line logged under "assertion".
bool HasCheck(const CapturedLog& log, const std::string& expression)
{
    return log.Contains("Assertion failed! '" + expression, "assertion");
}

// The default argument is evaluated on each call, so every base made without a UUID gets its own.
TestPackage Base(const std::string& name, boost::uuids::uuid uid = NewUID())
{
    TestPackage package;
    package.uid = uid;
    package.name = name;
    return package;
}

// Only the base UUID and a dlnt size of 100 are set for the delta.
TestPackage Delta(const std::string& name, const boost::uuids::uuid& base)
{
    TestPackage package;
    package.name = name;
    package.baseUID = base;
    package.dlntSize = 100;
    return package;
}

// A map package folder with every kind of package the directory meets, the default map first
// in name order.
class MapDirectoryRefresh : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const fs::path root = m_Scratch.path();
        // The default base comes first in folder-name order, and its deltas sit in folders below
        // it.
        WriteTestPackage(root / "a-default", Base("Default", DEFAULT_MAP_UID));
        // d2 is written before d1, yet d1 is expected to load first: the order follows folder
        // names, not the order of writing.
        WriteTestPackage(root / "a-default/deltas/d2", Delta("d2", DEFAULT_MAP_UID));
        WriteTestPackage(root / "a-default/deltas/d1", Delta("d1", DEFAULT_MAP_UID));
        TestPackage brokenDelta = Delta("d3", DEFAULT_MAP_UID);
        // A wrong checksum, expected to fail with "Checksum verification failed!".
        brokenDelta.checksum = 1;
        WriteTestPackage(root / "a-default/deltas/d3", brokenDelta);
        // Its base UUID matches no package, which the test expects to produce "Could not find base
        // map for delta map!" and a failed assertion.
        TestPackage orphan = Delta("orphan", NewUID());
        WriteTestPackage(root / "a-default/deltas/d4", orphan);
        // A folder with no metadata, expected to produce no package.
        fs::create_directories(root / "a-default/deltas/empty");

        fs::create_directories(root / "b-nometadata");
        TestPackage autoCreated = Base("Auto");
        // Expected to load fourth and to report itself as an auto-created base.
        autoCreated.version = 9;
        WriteTestPackage(root / "c-alps [autocreated base]", autoCreated);

        TestPackage artwork = Base("Artwork");
        artwork.customFiles = {"house.x"};
        // house.x is listed but never written, so verification reports actors/house.x as missing.
        artwork.createArtwork = false;
        WriteTestPackage(root / "d-artwork", artwork);

        TestPackage checksum = Base("Checksum");
        // A wrong checksum rejects this base. The delta below it, named "never", must not appear
        // in the log at all.
        checksum.checksum = 12345;
        WriteTestPackage(root / "e-checksum", checksum);
        WriteTestPackage(root / "e-checksum/deltas/x", Delta("never", NewUID()));

        TestPackage uid = Base("Uid");
        // Text that does not parse as a UUID, expected to fail creation with "invalid uuid
        // string".
        uid.uidText = "not-a-uuid";
        WriteTestPackage(root / "f-uid", uid);

        // A symlink to itself, a symlink to the parent folder and a plain file. None of them may
        // load or add a [LOCAL] line.
        fs::create_symlink("g-loop", root / "g-loop");
        fs::create_directory_symlink("..", root / "h-parent");
        WriteFileOfSize(root / "i-file", 10);
        TestPackage last = Base("Zulu");
        // Unpublished: GetMaps(false) lists it, but GetMaps(true) and published-only name lookups
        // do not.
        last.publish = false;
        WriteTestPackage(root / "z-last", last);
    }

    // Members are destroyed in reverse order, so the directory goes before the log capture and
    // before the folder it read.
    ScratchFolder m_Scratch;
    ScopedCapturingLog m_Log;
    CMapDirectory m_Directory;
};

} // namespace

TEST_F(MapDirectoryRefresh, LoadsBasesThenDeltasInNameOrderAndSkipsBadPackages)
{
    // Bad packages are logged and skipped, so the refresh itself must not throw.
    ASSERT_NO_THROW(m_Directory.Refresh(m_Scratch.path()));
    // The failed deltas d3 and d4 and the rejected bases are left out. Each remaining package
    // keeps its place in folder-name order.
    EXPECT_EQ(Names(m_Directory.GetMaps(false)),
              (std::vector<std::string>{"Default", "d1", "d2", "Auto", "Zulu"}));
    EXPECT_EQ(Names(m_Directory.GetMaps(true)),
              (std::vector<std::string>{"Default", "d1", "d2", "Auto"}));
    // Index 3 is "Auto", from the folder marked "[autocreated base]".
    EXPECT_TRUE(m_Directory.GetMaps(false)[3]->IsAutoCreatedBase());
    EXPECT_NE(m_Directory.GetDefaultMap(), nullptr);

    const CapturedLog& log = m_Log.log();
    const std::string root = m_Scratch.path().string();
    EXPECT_TRUE(log.Contains("Refreshing mappackage directory", "serviceLogger"));
    EXPECT_TRUE(log.Contains("Refreshing folder '" + root + "'", "serviceLogger"));
    EXPECT_TRUE(
        log.Contains("Done Refreshing mappackage directory, 5 map package(s) successfully loaded"));
    // The message lists each missing actor file on its own line, each followed by a comma.
    EXPECT_TRUE(log.Contains("[LOCAL] Exception trying to verify map package with path '" + root +
                             "/d-artwork/metadata.mrf' (Missing artwork!)\nMissing actor "
                             "files:\nactors/house.x,\n"));
    EXPECT_TRUE(log.Contains("[LOCAL] Exception trying to verify map package with path '" + root +
                             "/e-checksum/metadata.mrf' (Checksum verification failed!)"));
    EXPECT_TRUE(log.Contains("[LOCAL] Exception trying to create map package with path '" + root +
                             "/f-uid/metadata.mrf' (invalid uuid string)"));
    EXPECT_TRUE(log.Contains("[LOCAL] Exception trying to verify delta map package with path '" +
                             root +
                             "/a-default/deltas/d3/metadata.mrf' (Checksum verification "
                             "failed!)"));
    EXPECT_TRUE(log.Contains("[LOCAL] Exception trying to create delta map package with path '" +
                             root +
                             "/a-default/deltas/d4/metadata.mrf' (Could not find base map "
                             "for delta map!)"));
    // The orphaned delta also fails an assertion, besides logging the exception.
    EXPECT_TRUE(HasCheck(log, "false (Could not find base map for delta map!)"));
    EXPECT_FALSE(log.Contains("never"));
    EXPECT_FALSE(log.Contains("b-nometadata"));
    // One [LOCAL] line each for d-artwork, e-checksum, f-uid, d3 and d4.
    EXPECT_EQ(log.Matching("[LOCAL]").size(), 5u);
}

TEST_F(MapDirectoryRefresh, MissingDefaultMapKeepsTheOthers)
{
    // Removes the default map together with its deltas. Refresh throws, yet the two other loadable
    // packages stay.
    fs::remove_all(m_Scratch.path() / "a-default");
    EXPECT_THROW(m_Directory.Refresh(m_Scratch.path()), CMapDirectoryNoDefaultMapException);
    EXPECT_EQ(Names(m_Directory.GetMaps(false)), (std::vector<std::string>{"Auto", "Zulu"}));
    EXPECT_TRUE(m_Log->Contains("2 map package(s) successfully loaded"));
    EXPECT_EQ(m_Directory.GetDefaultMap(), nullptr);
}

TEST_F(MapDirectoryRefresh, MissingFolderEmptiesTheDirectory)
{
    m_Directory.Refresh(m_Scratch.path());
    const fs::path missing = m_Scratch.path() / "nowhere";
    try {
        // This refresh comes after a successful one, so the check below shows that a bad path also
        // drops the maps loaded earlier.
        m_Directory.Refresh(missing);
        ADD_FAILURE() << "refreshed a missing folder";
    } catch (const CMapDirectoryIncorrectPathException& e) {
        EXPECT_EQ(e.what(), "Specified path '" + missing.string() + "' is not a directory!");
    }
    EXPECT_TRUE(m_Directory.GetMaps(false).empty());
}

TEST_F(MapDirectoryRefresh, LookupsByKeys)
{
    m_Directory.Refresh(m_Scratch.path());
    IMap* def = m_Directory.GetMap(DEFAULT_MAP_UID);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(m_Directory.GetMapPackage(DEFAULT_MAP_UID), def);
    EXPECT_EQ(m_Directory.GetMap(NewUID()), nullptr);
    EXPECT_EQ(m_Directory.GetDefaultMapUID(), DEFAULT_MAP_UID);
    EXPECT_TRUE(m_Directory.GetNilUID().is_nil());

    // Name lookup ignores case. With published only, the unpublished Zulu is excluded.
    EXPECT_EQ(Names(m_Directory.GetMapsByName("ZULU", false)), std::vector<std::string>{"Zulu"});
    EXPECT_TRUE(m_Directory.GetMapsByName("ZULU", true).empty());
    EXPECT_EQ(m_Directory.GetMapsByAuthor("author", true).size(), 4u);
    // Every package has the same source maps: the first package wins, bases only on the
    // second try.
    EXPECT_EQ(m_Directory.GetMapBySourceMaps("ALPINE", "alpine_h"), def);
    // A height map matching nothing still returns the default base, while an unmatched terrain map
    // returns nothing.
    EXPECT_EQ(m_Directory.GetMapBySourceMaps("alpine", "other"), def);
    EXPECT_EQ(m_Directory.GetMapBySourceMaps("other", "alpine_h"), nullptr);
    EXPECT_EQ(m_Directory.GetMapsBySourceMaps("", "ALPINE_H", false).size(), 4u);
    // Bases only: Zulu, although a base, is unpublished.
    EXPECT_EQ(Names(m_Directory.GetMapsBySourceMaps("alpine", "", true)),
              (std::vector<std::string>{"Default", "Auto"}));
    // With both source maps empty, nothing matches.
    EXPECT_TRUE(m_Directory.GetMapsBySourceMaps("", "", false).empty());
    EXPECT_EQ(m_Directory.GetMapBySourceScenario(0), def);
    EXPECT_EQ(m_Directory.GetMapBySourceScenario(7), nullptr);
    // The range 0 to 0 includes every package here, since none of them sets a date.
    EXPECT_EQ(m_Directory.GetMapsBySimulatedDate(0, 0, false).size(), 5u);
    EXPECT_TRUE(m_Directory.GetMapsBySimulatedDate(1, SECOND, false).empty());

    // Canonical, because the expected folders are compared as fully resolved paths.
    const fs::path folder = fs::canonical(m_Scratch.path() / "a-default");
    IMap* delta = m_Directory.GetMaps(false)[1];
    // A delta's artwork and terrain folders are those of its base package.
    EXPECT_EQ(m_Directory.GetActorsDirectory(delta), folder / "actors");
    EXPECT_EQ(m_Directory.GetTerrainDirectory(def), folder / "terrain");
    m_Directory.CloseMapPackage(m_Directory.GetMapPackage(DEFAULT_MAP_UID));
    // The delta's base is gone: no folder can be given for it.
    EXPECT_THROW(m_Directory.GetActorsDirectory(delta), CMapDirectoryException);
    try {
        // A null map throws rather than returning an empty path.
        m_Directory.GetTerrainDirectory(nullptr);
        ADD_FAILURE() << "folder of no map";
    } catch (const CMapDirectoryException& e) {
        EXPECT_STREQ(e.what(), "nullptr map");
    }
}

TEST(MapDirectory, SimulatedDateBoundsAreIncluded)
{
    ScratchFolder scratch;
    TestPackage dated = Base("Dated", DEFAULT_MAP_UID);
    dated.simulatedDate = 1000 * SECOND;
    dated.sourceScenario = 42;
    WriteTestPackage(scratch.path() / "p", dated);
    CMapDirectory directory;
    directory.Refresh(scratch.path());
    // With both bounds equal to the package's date, it is still found, so both ends are included.
    EXPECT_EQ(directory.GetMapsBySimulatedDate(1000 * SECOND, 1000 * SECOND, true).size(), 1u);
    // An upper bound one second early leaves it out.
    EXPECT_TRUE(directory.GetMapsBySimulatedDate(0, 999 * SECOND, true).empty());
    EXPECT_NE(directory.GetMapBySourceScenario(42), nullptr);
    // Scenario 0 no longer matches, because this package sets 42.
    EXPECT_EQ(directory.GetMapBySourceScenario(0), nullptr);
}

TEST(MapDirectory, OpenAndCloseSinglePackages)
{
    ScratchFolder scratch;
    ScopedCapturingLog log;
    CMapDirectory directory;
    // A folder and a missing file both give null, and neither writes to the log.
    EXPECT_EQ(directory.OpenMapPackage(scratch.path()), nullptr);
    EXPECT_EQ(directory.OpenMapPackage(scratch.path() / "none.mrf"), nullptr);
    EXPECT_TRUE(log->Lines().empty());

    std::vector<IMapPackage*> opened;
    for (const char* name : {"one", "two", "three"}) {
        opened.push_back(
            directory.OpenMapPackage(WriteTestPackage(scratch.path() / name, Base(name))));
        ASSERT_NE(opened.back(), nullptr);
    }
    // Closing a null pointer or a package the directory does not hold changes nothing. The others
    // keep their order.
    directory.CloseMapPackage(opened[1]);
    directory.CloseMapPackage(nullptr);
    CMapImpl stranger;
    directory.CloseMapPackage(&stranger);
    EXPECT_EQ(Names(directory.GetMaps(false)), (std::vector<std::string>{"one", "three"}));

    TestPackage badUID = Base("bad");
    badUID.uidText = "{nope}";
    // A bad UUID and an orphaned delta both give null, are logged, and add nothing to the
    // directory.
    EXPECT_EQ(directory.OpenMapPackage(WriteTestPackage(scratch.path() / "bad", badUID)), nullptr);
    TestPackage orphan = Delta("orphan", NewUID());
    EXPECT_EQ(directory.OpenMapPackage(WriteTestPackage(scratch.path() / "orphan", orphan)),
              nullptr);
    EXPECT_TRUE(log->Contains("invalid uuid string", "serviceLogger"));
    EXPECT_TRUE(log->Contains("Could not find base map for delta map!", "serviceLogger"));
    EXPECT_EQ(directory.GetMaps(false).size(), 2u);
}

TEST(MapDirectory, CreateMapTrimsAndRefusesNames)
{
    CMapDirectory directory;
    // Whitespace, including the tab, is trimmed from both ends.
    IMapPackage* created = directory.CreateMap("  Alps \t", nullptr);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->GetName(), "Alps");
    EXPECT_TRUE(created->IsBaseMap());
    EXPECT_EQ(directory.GetMap(created->GetUID()), created);
    for (const char* name : {"", "   ", "a/b", "why?", "x<y", "c:", "back\\slash", "p|q", "*"}) {
        SCOPED_TRACE(name);
        try {
            directory.CreateMap(name, nullptr);
            ADD_FAILURE() << "accepted";
        } catch (const CMapDirectoryException& e) {
            EXPECT_STREQ(e.what(), "map name contains invalid characters!");
        }
    }
    // Refused names add nothing, so only "Alps" is held.
    EXPECT_EQ(directory.GetMaps(false).size(), 1u);
}

TEST(MapDirectory, CreateMapCopiesADeltaTemplate)
{
    ScratchFolder scratch;
    CMapDirectory directory;
    WriteTestPackage(scratch.path() / "base", Base("Base", DEFAULT_MAP_UID));
    TestPackage delta = Delta("Delta", DEFAULT_MAP_UID);
    delta.dhntSize = 50;
    delta.author = "Someone";
    WriteTestPackage(scratch.path() / "base/deltas/d", delta);
    directory.Refresh(scratch.path());
    // Index 1 is the delta, since it follows its base.
    const IMap* templateMap = directory.GetMaps(false)[1];

    // The copy keeps the template's base UUID and author, but gets a new UUID and a checksum of
    // zero.
    IMapPackage* copy = directory.CreateMap("Copy", templateMap);
    EXPECT_EQ(copy->GetBaseUID(), DEFAULT_MAP_UID);
    EXPECT_EQ(copy->GetAuthor(), "Someone");
    EXPECT_NE(copy->GetUID(), templateMap->GetUID());
    EXPECT_EQ(copy->GetChecksum(), 0u);
    EXPECT_EQ(copy->GetTerrainMapPath(), templateMap->GetTerrainMapPath());
    // The terrain map taken from the base counts as the copy's own.
    EXPECT_EQ(copy->GetFileList().size(), 4u);
    // The source height map also comes from the template's base.
    EXPECT_EQ(copy->GetSourceHeightMap(), "alpine_h");
}
