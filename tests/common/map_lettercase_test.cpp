/*
 * Tests CLetterCaseFinder, which resolves a relative path under a folder when stored names differ
 * from it only in ASCII letter case. One test checks which file matches and when nothing does.
 * Another checks that one finder lists each folder at most once over many lookups and needs no
 * listing for exact names. The last checks that a package with thousands of artwork names in the
 * wrong case loads quickly, and that a file really missing from it is still reported. Upper builds
 * the mismatched names.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "common/mappackage/mapfolders.h"
#include "common/mappackage/mappackageimpl.h"
#include "tests/common/maploading_packages.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

// Changes only ASCII a to z. Each byte of a multibyte UTF-8 character such as ü is left as it is.
std::string Upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

} // namespace

TEST(LetterCaseFinder, FindsMixedCaseNamesElementByElement)
{
    ScratchFolder scratch;
    const fs::path root = scratch.path();
    // "Twin.txt" and "twin.TXT" differ only in case, so a lookup for "twin.txt" has two
    // candidates.
    for (const char* file : {"Actors/Sub/Tree.X", "terrain/ROCK.dds", "plain.txt", "Twin.txt",
                             "twin.TXT", "ümlaut.dds"}) {
        WriteFileOfSize(root / file, 1);
    }
    const struct
    {
        const char* relative;
        const char* found; // empty: nothing matches
    } cases[] = {
        {"Actors/Sub/Tree.X", "Actors/Sub/Tree.X"}, // exact
        {"actors/sub/tree.x", "Actors/Sub/Tree.X"}, // every element differs
        {"ACTORS/Sub/tree.X", "Actors/Sub/Tree.X"},
        {"Terrain/rock.DDS", "terrain/ROCK.dds"},
        {"PLAIN.TXT", "plain.txt"},
        {"twin.txt", "Twin.txt"}, // two candidates: the first in name order
        {"ümlaut.DDS", "ümlaut.dds"},
        {"ÜMLAUT.dds", ""}, // only ASCII letters fold
        {"actors/sub/bush.x", ""},
        {"actors/tree.x", ""},
        {"missing/tree.x", ""},
    };
    CLetterCaseFinder finder;
    for (const auto& c : cases) {
        // An empty found string gives an empty path, which is what Find must return when no
        // element matches.
        const fs::path expected = *c.found ? root / c.found : fs::path();
        EXPECT_EQ(finder.Find(root, c.relative), expected) << c.relative;
    }
}

TEST(LetterCaseFinder, ListsEachFolderOnceWhateverTheNumberOfFiles)
{
    ScratchFolder scratch;
    std::vector<std::string> names;
    // A thousand files in one folder, so listing that folder once per lookup would show up in the
    // count.
    for (int i = 0; i < 1000; ++i) {
        names.push_back("Texture_" + std::to_string(i) + ".dds");
        WriteFileOfSize(scratch.path() / "Terrain" / names.back(), 1);
    }
    CLetterCaseFinder finder;
    for (const std::string& name : names) {
        EXPECT_EQ(finder.Find(scratch.path(), fs::path("Terrain") / name),
                  scratch.path() / "Terrain" / name);
    }
    EXPECT_EQ(finder.FoldersListed(), 0u); // exact names need no listing
    // Here every element differs in case, so listing is needed. The count staying at two across a
    // thousand lookups shows that listings are kept between calls on the same finder.
    for (const std::string& name : names) {
        EXPECT_EQ(finder.Find(scratch.path(), fs::path("TERRAIN") / Upper(name)),
                  scratch.path() / "Terrain" / name);
    }
    EXPECT_EQ(finder.FoldersListed(), 2u); // the package folder and "Terrain"
}

TEST(LetterCaseFinder, PackageWithThousandsOfMismatchedArtworkNamesLoads)
{
    // Listing the folder again for each file took minutes for this package.
    ScratchFolder scratch;
    ScopedCapturingLog log;
    TestPackage described;
    // Four thousand artwork files make repeated folder listing slow enough to fail the time limit
    // below.
    for (int i = 0; i < 4000; ++i) {
        described.customFiles.push_back("building_" + std::to_string(i) + ".x");
    }
    described.customTextures = {"grass.dds"};
    const fs::path file = WriteTestPackage(scratch.path() / "p", described);
    // After this, every actor file and the terrain folder differ in case from the names in the
    // package's metadata.
    for (const std::string& name : described.customFiles) {
        fs::rename(scratch.path() / "p" / "actors" / name,
                   scratch.path() / "p" / "actors" / Upper(name));
    }
    fs::rename(scratch.path() / "p" / "terrain", scratch.path() / "p" / "Terrain");

    const auto start = std::chrono::steady_clock::now();
    CMapImpl map(file, nullptr);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(map.GetName(), described.name);
    // Generous: it takes a fraction of a second; the old way took over a minute.
    EXPECT_LT(seconds, 20.0);

    // Deletes one renamed artwork file so that verification has a truly missing file to find.
    fs::remove(scratch.path() / "p" / "actors" / "BUILDING_17.X");
    try {
        CMapImpl incomplete(file, nullptr);
        ADD_FAILURE() << "loaded without an artwork file";
    } catch (const CMapPackageVerificationException& e) {
        // The missing file is reported under the name the package lists, in lower case, not the
        // name it had on disk. The texture inside the renamed Terrain folder is still found.
        EXPECT_EQ(e.m_MissingActorFiles,
                  CMapPackageVerificationException::PathList{"actors/building_17.x"});
        EXPECT_TRUE(e.m_MissingTextureFiles.empty());
    }
}
