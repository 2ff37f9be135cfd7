/*
 * Tests CMapImpl::CommitToFile, which saves an in-memory package. MakeBase builds a base whose
 * paths point elsewhere while its files already lie in the target folder. The commit rewrites
 * those paths into the folder and writes metadata.mrf, and a loader or a CMapDirectory then reads
 * the result back. CommitFailure turns a thrown exception into its message so refusals compare as
 * strings, and Element reads one top-level child of a parsed document.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "common/mappackage/mapdirectory.h"
#include "common/tinyxml2/xmlhelper.h"
#include "tests/common/maploading_packages.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

// One second in the 100 ns units used for simulated and save dates.
constexpr int64_t SECOND = 10000000;

// Returns an empty string when the commit succeeds, otherwise the exception's message.
std::string CommitFailure(CMapImpl& map, const fs::path& target, const IMapDirectory* directory,
                          bool publish)
{
    try {
        map.CommitToFile(target, directory, publish, "");
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

// A base package in memory whose files lie in `folder`.
void MakeBase(CMapImpl& map, const fs::path& folder)
{
    // The sizes 1000 and 2000 reappear in the expected file list of the round-trip test.
    WriteFileOfSize(folder / "Alps.ter", 1000);
    WriteFileOfSize(folder / "alps.lnt", 2000);
    map.SetName("Alps");
    map.SetAuthor("Author");
    map.SetSourceMaps("C:\\maps\\Alps.TER", "alps_h.hgt");
    // The extra 5 (half a microsecond) is dropped by the commit, and the round-trip test checks
    // for exactly 1234 * SECOND.
    map.SetSimulatedDate(1234 * SECOND + 5);
    IMap::GeoInformation geo = TestGeoInformation();
    // The many decimal places check that the corner survives writing and reading exactly.
    geo.bottomLeftTM = {500000.123456789012, 5000000.987654321};
    map.SetMapInformation(geo);
    // Paths elsewhere: the commit moves them into the target folder.
    map.SetTerrainMapPath("/elsewhere/Alps.ter");
    map.SetLNTHeightMapPath("/elsewhere/alps.lnt");
}

const tinyxml2::XMLElement* Element(const CXMLHelper& document, const char* name)
{
    return document.m_Current->FirstChildElement(name);
}

} // namespace

TEST(MapSaving, PublishedBaseRoundTripsThroughTheLoader)
{
    ScratchFolder scratch;
    ScopedCapturingLog log;
    const fs::path folder = fs::canonical(scratch.path());
    // Only some of these appear in the expected list after the commit. a.X, sub/b.txt and rock.DDS
    // are listed; c.png and grass.png are not.
    for (const char* file : {"actors/a.X", "actors/sub/b.txt", "actors/c.png", "terrain/rock.DDS",
                             "terrain/grass.png"}) {
        WriteFileOfSize(folder / file, 5);
    }
    CMapImpl map;
    MakeBase(map, folder);
    // Taken before the commit so the save date, stored in whole seconds, can be checked against
    // it.
    const int64_t before = std::time(nullptr) * SECOND;
    map.CommitToFile(folder / "metadata.mrf", nullptr, true, "made -- by a test");
    EXPECT_NE(map.GetChecksum(), 0u);
    EXPECT_EQ(map.GetTerrainMapPath(), folder / "Alps.ter");
    EXPECT_EQ(map.GetSimulatedDate(), 1234 * SECOND);
    EXPECT_GE(map.GetSaveDate(), before);
    // The save date carries no fraction of a second.
    EXPECT_EQ(map.GetSaveDate() % SECOND, 0);
    const MapFileList expected = {{"metadata.mrf", 0},     {"Alps.ter", 1000},
                                  {"alps.lnt", 2000},      {"actors/a.X", 5},
                                  {"actors/sub/b.txt", 5}, {"terrain/rock.DDS", 5}};
    // The list starts with metadata.mrf at size 0, then the map files, then the artwork found on
    // disk.
    EXPECT_EQ(map.GetFileList(), expected);

    CMapImpl loaded(folder / "metadata.mrf", nullptr);
    EXPECT_EQ(loaded.GetUID(), map.GetUID());
    EXPECT_EQ(loaded.GetChecksum(), map.GetChecksum());
    EXPECT_EQ(loaded.GetName(), "Alps");
    // The Windows source path from MakeBase comes back as its lower-case stem.
    EXPECT_EQ(loaded.GetSourceTerrainMap(), "alps");
    EXPECT_EQ(loaded.GetSaveDate(), map.GetSaveDate());
    EXPECT_EQ(loaded.GetMapInformation().bottomLeftTM, map.GetMapInformation().bottomLeftTM);
    EXPECT_EQ(loaded.GetFileList(), expected);
    EXPECT_FALSE(log->Contains("Assertion failed!"));

    // A package with a checksum counts as published and cannot be published again. ResetChecksum
    // clears that state, and the unpublished commit that follows writes checksum 0.
    EXPECT_EQ(CommitFailure(map, folder / "metadata.mrf", nullptr, true), "Map already published!");
    map.ResetChecksum();
    EXPECT_EQ(CommitFailure(map, folder / "metadata.mrf", nullptr, false), "");
    CXMLHelper document;
    ASSERT_TRUE(document.LoadResourceFile((folder / "metadata.mrf").c_str()));
    EXPECT_STREQ(Element(document, "checksum")->GetText(), "0");
}

TEST(MapSaving, RefusalsAndFailures)
{
    ScratchFolder scratch;
    const fs::path folder = fs::canonical(scratch.path());
    CMapImpl invalid;
    EXPECT_EQ(CommitFailure(invalid, folder / "metadata.mrf", nullptr, false),
              "Cannot save invalid map!");

    CMapImpl map;
    MakeBase(map, folder);
    // A missing target folder makes the commit throw a filesystem error before any path is
    // rewritten, as the unchanged terrain path shows.
    EXPECT_THROW(map.CommitToFile(folder / "missing/metadata.mrf", nullptr, false, ""),
                 fs::filesystem_error);
    EXPECT_EQ(map.GetTerrainMapPath(), "/elsewhere/Alps.ter");

    // A wrong-case extension is refused, yet by then the paths already point into the folder, and
    // no metadata file is left behind.
    EXPECT_EQ(CommitFailure(map, folder / "metadata.MRF", nullptr, false),
              "Failed to save map package, invalid file extension");
    EXPECT_EQ(map.GetTerrainMapPath(), folder / "Alps.ter");
    EXPECT_FALSE(fs::exists(folder / "metadata.MRF"));

    // A base without artwork folders writes no artwork list.
    map.CommitToFile(folder / "metadata.mrf", nullptr, false, "");
    CXMLHelper document;
    ASSERT_TRUE(document.LoadResourceFile((folder / "metadata.mrf").c_str()));
    EXPECT_EQ(Element(document, "custom_files"), nullptr);
    // Nothing is left behind besides the package's files.
    std::vector<std::string> names;
    // Lists only the folder's direct entries, to check that no extra file remains beside the
    // package.
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Alps.ter", "alps.lnt", "metadata.mrf"}));
}

TEST(MapSaving, DeltaWritesOnlyItsOwnFilesAndLinksAgain)
{
    ScratchFolder scratch;
    const fs::path root = fs::canonical(scratch.path());
    TestPackage base;
    // The base uses DEFAULT_MAP_UID so the delta can name it, and Refresh makes the directory find
    // it under root.
    base.uid = DEFAULT_MAP_UID;
    WriteTestPackage(root / "base", base);
    CMapDirectory directory;
    directory.Refresh(root);

    const fs::path deltaFolder = root / "base/deltas/d";
    // The delta's own file is put in place first, while its stored path points elsewhere until the
    // commit.
    WriteFileOfSize(deltaFolder / "d.dhnt", 300);
    // The delta is created through the directory, which the commit also receives in order to link
    // the delta to its base.
    IMapPackage* delta = directory.CreateMap("Delta", nullptr);
    delta->SetBaseUID(DEFAULT_MAP_UID);
    delta->SetDeltaHNTHeightMapPath("/old/d.dhnt");
    delta->CommitToFile(deltaFolder / "metadata.mrf", &directory, true, "");
    // After the commit, the delta takes the base's terrain map, but the written document names
    // only the delta's own file.
    EXPECT_EQ(delta->GetTerrainMapPath(), root / "base/map.ter");
    EXPECT_EQ(delta->GetDeltaHNTHeightMapPath(), deltaFolder / "d.dhnt");

    CXMLHelper document;
    ASSERT_TRUE(document.LoadResourceFile((deltaFolder / "metadata.mrf").c_str()));
    for (const char* empty : {"terrainmap", "heightmap_lo", "heightmap_hi", "heightmap_lo_delta"}) {
        EXPECT_EQ(Element(document, empty)->GetText(), nullptr) << empty;
    }
    EXPECT_STREQ(Element(document, "heightmap_hi_delta")->GetText(), "d.dhnt");

    const boost::uuids::uuid uid = delta->GetUID();
    directory.Refresh(root);
    // A second Refresh finds both packages. The delta's file list then holds only metadata.mrf and
    // its 300-byte height map.
    ASSERT_EQ(directory.GetMaps(true).size(), 2u);
    const MapFileList expected = {{"metadata.mrf", 0}, {"d.dhnt", 300}};
    ASSERT_NE(directory.GetMapPackage(uid), nullptr);
    EXPECT_EQ(directory.GetMapPackage(uid)->GetFileList(), expected);
}
