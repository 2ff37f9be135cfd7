/*
 * Tests the CMapImpl model without loading a document. It covers the defaults of a new package,
 * how delta setters and their content bits decide validity, the file list, the package directory,
 * source map stems, the checks logged by SetMapInformation, flags and the verification exception.
 * Validity is read through VerifyClassInvariant, and failed checks are read through the captured
 * log, counted per expression by AssertionsContaining.
 */
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>

#include "common/mappackage/mappackageimpl.h"
#include "tests/support/capturing_logger.h"

namespace fs = boost::filesystem;

namespace {

boost::uuids::uuid SomeUID()
{
    return boost::uuids::random_generator()();
}

// The trailing space keeps one expression apart from longer expressions with the same start.
size_t AssertionsContaining(const CapturedLog& log, const std::string& expression)
{
    return log.Matching("Assertion failed! '" + expression + " ", "assertion").size();
}

} // namespace

TEST(MapPackageModel, NewPackageIsAnEmptyUnpublishedBase)
{
    CMapImpl package;
    EXPECT_TRUE(package.IsBaseMap());
    EXPECT_FALSE(package.GetUID().is_nil());
    // Each new package gets a fresh random UID.
    EXPECT_NE(package.GetUID(), CMapImpl().GetUID());
    EXPECT_EQ(package.GetChecksum(), 0u);
    EXPECT_GT(package.GetSaveDate(), int64_t{16000000000000000}); // after 2020, in 100 ns
    // Both dates start from the same instant.
    EXPECT_EQ(package.GetSaveDate(), package.GetSimulatedDate());
    EXPECT_EQ(package.GetPackageDirectory(false), fs::path());
    // Empty slots for the terrain map and the low-resolution height map follow metadata.mrf even
    // when no path is set.
    const MapFileList expected = {{"metadata.mrf", 0}, {"", 0}, {"", 0}};
    EXPECT_EQ(package.GetFileList(), expected);
    EXPECT_FALSE(package.VerifyClassInvariant()); // a base needs a low-resolution height map
}

TEST(MapPackageModel, DeltaSettersStoreNothingOnABase)
{
    CMapImpl package;
    package.SetDeltaLNTHeightMapPath("");
    package.SetDeltaHNTHeightMapPath("x.dhnt");
    // On a base, the delta setters store nothing, even for a non-empty path, and the empty path
    // does not throw.
    EXPECT_TRUE(package.GetDeltaLNTHeightMapPath().empty());
    EXPECT_TRUE(package.GetDeltaHNTHeightMapPath().empty());
    package.SetTerrainMapPath("");
    package.SetLNTHeightMapPath("/maps/a/a.lnt");
    // An empty terrain path is accepted on a base, and the low-resolution height map alone
    // satisfies the invariant.
    EXPECT_TRUE(package.VerifyClassInvariant()); // content bits still 0
}

TEST(MapPackageModel, DeltaSettersRefuseEmptyPathsAndSetContentBits)
{
    const struct
    {
        // A pointer to member lets one loop drive all three setters.
        void (CMapImpl::*setter)(const fs::path&);
        const char* message;
    } setters[] = {
        {&CMapImpl::SetDeltaLNTHeightMapPath, "No dlnt specified!"},
        {&CMapImpl::SetDeltaHNTHeightMapPath, "No dhnt specified!"},
        {&CMapImpl::SetTerrainMapPath, "No terrain map specified!"},
    };
    for (const auto& s : setters) {
        CMapImpl delta;
        delta.SetBaseUID(SomeUID());
        try {
            (delta.*s.setter)(fs::path());
            // Reached only if the empty path did not throw.
            ADD_FAILURE() << s.message;
        } catch (const CMapPackageException& e) {
            EXPECT_STREQ(e.what(), s.message);
        }
        // Unchanged: still no content bit, so the delta is invalid and has no folder.
        EXPECT_FALSE(delta.VerifyClassInvariant());
        // With no content bit, the delta has no folder to report, so the lookup throws.
        EXPECT_THROW(delta.GetPackageDirectory(false), CMapPackageException);
        (delta.*s.setter)("/maps/base/deltas/d/own.file");
        // One own file sets a content bit, making the delta valid with metadata.mrf plus that file
        // in its list.
        EXPECT_TRUE(delta.VerifyClassInvariant()) << s.message;
        EXPECT_EQ(delta.GetFileList().size(), 2u);
    }
}

TEST(MapPackageModel, PackageDirectoryOfDeltaAndBase)
{
    CMapImpl delta;
    delta.SetBaseUID(SomeUID());
    delta.SetDeltaHNTHeightMapPath("/maps/base/deltas/d/x.dhnt");
    EXPECT_EQ(delta.GetPackageDirectory(false), fs::path("/maps/base/deltas/d"));
    // With true, the delta's directory climbs out of deltas/d to the base folder, so
    // /maps/base/deltas/d gives /maps/base.
    EXPECT_EQ(delta.GetPackageDirectory(true), fs::path("/maps/base"));
    // The terrain map takes precedence once the delta carries one.
    delta.SetTerrainMapPath("/maps/base/deltas/e/x.ter");
    EXPECT_EQ(delta.GetPackageDirectory(false), fs::path("/maps/base/deltas/e"));

    CMapImpl base;
    base.SetTerrainMapPath("/maps/base/base.ter");
    // For a base, both forms give the folder of its terrain map.
    EXPECT_EQ(base.GetPackageDirectory(false), fs::path("/maps/base"));
    EXPECT_EQ(base.GetPackageDirectory(true), fs::path("/maps/base"));
}

TEST(MapPackageModel, FileListOfDeltaFollowsContentBitsOnly)
{
    CMapImpl delta;
    delta.SetBaseUID(SomeUID());
    delta.SetDeltaHNTHeightMapPath("/m/b/deltas/d/h.dhnt");
    delta.SetDeltaLNTHeightMapPath("/m/b/deltas/d/l.dlnt");
    delta.SetTerrainMapPath("/m/b/deltas/d/t.ter");
    delta.SetLNTHeightMapPath("/m/b/b.lnt"); // the base's file is not the delta's
    // The sizes are 0 because these paths do not exist. The order is terrain, delta low, delta
    // high, not the order in which they were set.
    const MapFileList expected = {{"metadata.mrf", 0}, {"t.ter", 0}, {"l.dlnt", 0}, {"h.dhnt", 0}};
    EXPECT_EQ(delta.GetFileList(), expected);
    EXPECT_FALSE(delta.IsBaseMap());
}

TEST(MapPackageModel, SourceMapsKeepLowerCaseStems)
{
    const struct
    {
        const char* terrain;
        const char* height;
        const char* terrainStem;
        const char* heightStem;
    } cases[] = {
        {"Big.Island.TER", "", "big.island", ""},
        {"C:\\Maps\\Alpine.TER", "Alpine_H.hgt", "alpine", "alpine_h"},
        {"/srv/maps/Dune", "/x/y/Z.ter", "dune", "z"},
    };
    for (const auto& c : cases) {
        CMapImpl package;
        package.SetSourceMaps(c.terrain, c.height);
        EXPECT_EQ(package.GetSourceTerrainMap(), c.terrainStem) << c.terrain;
        EXPECT_EQ(package.GetSourceHeightMap(), c.heightStem) << c.height;
    }
}

TEST(MapPackageModel, SetMapInformationLogsChecksAndStoresTheRecord)
{
    const struct
    {
        int32_t width;
        int32_t height;
        bool equalCorners;
        std::vector<std::string> failed;
    } cases[] = {
        {1024, 16384, false, {}},
        {1023,
         16385,
         false,
         {"geoInformation.lWidth >= MIN_MAP_DIM", "geoInformation.lHeight <= MAX_MAP_DIM"}},
        // compared as unsigned: a negative width fails only the upper bound
        {-5, 2048, false, {"geoInformation.lWidth <= MAX_MAP_DIM"}},
        {2048, 2048, true, {"geoInformation.bottomLeftTM != geoInformation.topRightTM"}},
    };
    for (const auto& c : cases) {
        ScopedCapturingLog log;
        IMap::GeoInformation info;
        info.lWidth = c.width;
        info.lHeight = c.height;
        info.bottomLeftTM = {1.0, 2.0};
        info.topRightTM = c.equalCorners ? info.bottomLeftTM : IMap::TMPoint{3.0, 4.0};
        CMapImpl package;
        package.SetMapInformation(info);
        // The count must match exactly, so no extra check may fire.
        EXPECT_EQ(log->Matching("Assertion failed!", "assertion").size(), c.failed.size());
        for (const std::string& expression : c.failed) {
            EXPECT_EQ(AssertionsContaining(log.log(), expression), 1u) << expression;
        }
        // The record is stored even when checks fail.
        EXPECT_EQ(package.GetWidth(), c.width);
        EXPECT_EQ(package.GetHeight(), c.height);
        EXPECT_EQ(package.GetMapInformation().topRightTM, info.topRightTM);
    }
}

TEST(MapPackageModel, FlagsAreSetIndependently)
{
    CMapImpl package;
    EXPECT_FALSE(package.IsAutoCreatedBase());
    EXPECT_FALSE(package.IsReservedFlagSet());
    package.SetReservedFlag();
    // Setting the reserved flag leaves the auto-created flag clear.
    EXPECT_FALSE(package.IsAutoCreatedBase());
    EXPECT_TRUE(package.IsReservedFlagSet());
    package.SetAutoCreatedBase();
    EXPECT_TRUE(package.IsAutoCreatedBase());
}

TEST(MapPackageModel, VerificationExceptionCarriesItsListsWhenCopied)
{
    CMapPackageVerificationException original("Missing artwork!", {"actors/a.x"}, {});
    CMapPackageVerificationException copy = original;
    // The copy keeps the message and both lists.
    EXPECT_STREQ(copy.what(), "Missing artwork!");
    ASSERT_EQ(copy.m_MissingActorFiles.size(), 1u);
    EXPECT_EQ(copy.m_MissingActorFiles[0], fs::path("actors/a.x"));
    EXPECT_TRUE(copy.m_MissingTextureFiles.empty());
    try {
        throw copy;
    } catch (const CMapPackageException& e) { // caught as the general kind too
        EXPECT_STREQ(e.what(), "Missing artwork!");
    }
}
