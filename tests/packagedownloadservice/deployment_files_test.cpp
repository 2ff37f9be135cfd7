/*
 * Covers two things: how CollectDeploymentFiles picks a package's files, and what
 * WriteDeploymentInfoFile writes. The file picks combine the metadata-listed files with everything
 * found under actors, and any file that resolves outside the package folder is refused. The info
 * file is checked byte for byte, including CRLF endings, field padding and a name-derived file
 * name. Packages are built in a scratch folder, and collected paths are compared as
 * package-relative strings with forward slashes.
 */
#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/string_generator.hpp>

#include "packagedownloadservice/deployment/deploymentfileset.h"
#include "packagedownloadservice/deployment/deploymentinfofile.h"
#include "tests/common/zip_testfiles.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;
using ziptest::ReadBytes;
using ziptest::WriteBytes;

namespace {

// Reducing paths to package-relative generic strings makes the comparison independent of the
// scratch location and the path separator.
std::vector<std::string> Relative(const std::vector<fs::path>& files, const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::path& file : files) {
        names.push_back(file.lexically_relative(folder).generic_string());
    }
    return names;
}

} // namespace

TEST(DeploymentFileSet, ListedFilesAndActorsOnceInPathOrder)
{
    ScratchFolder scratch;
    const fs::path package = scratch.path() / "pkg";
    for (const char* file : {"metadata.mrf", "terrain.ter", "height.lnt", "actors/b.png",
                             "actors/sub/a.png", "actors/z/y/x.dat", "terrain/t.png"}) {
        WriteBytes(package / file, "x");
    }
    fs::create_directories(package / "actors" / "empty");
    fs::create_symlink(package / "terrain.ter", package / "actors" / "alias.ter");
    // Backslash separators in listed names are accepted ("actors\\b.png" matches actors/b.png). A
    // file both listed and found under actors appears once.
    const MapFileList listed = {{"metadata.mrf", 0},     {"terrain.ter", 3},
                                {"height.lnt", 4},       {"actors\\b.png", 1},
                                {"actors/sub/a.png", 1}, {"terrain/t.png", 1}};

    const DeploymentFileSet set = CollectDeploymentFiles(package, listed);

    EXPECT_FALSE(set.refused);
    // Unlisted files under actors are included, as is a link to a file inside the package; the
    // empty folder adds nothing. terrain/t.png sorts before terrain.ter even though '.' precedes
    // '/' per character, so the order compares path elements.
    EXPECT_EQ(Relative(set.files, package),
              (std::vector<std::string>{"actors/alias.ter", "actors/b.png", "actors/sub/a.png",
                                        "actors/z/y/x.dat", "height.lnt", "metadata.mrf",
                                        "terrain/t.png", "terrain.ter"}));
}

TEST(DeploymentFileSet, FilesResolvingOutsideThePackageAreRefused)
{
    ScratchFolder scratch;
    const fs::path package = scratch.path() / "pkg";
    WriteBytes(package / "metadata.mrf", "m");
    WriteBytes(scratch.path() / "secret.txt", "s");
    WriteBytes(scratch.path() / "outside" / "o.txt", "o");
    const struct
    {
        const char* label;
        MapFileList listed;
        const char* link; // a symbolic link under "actors" to the secret, when set
        fs::path refused;
    } cases[] = {
        {"dot-dot", {{"metadata.mrf", 0}, {"../secret.txt", 1}}, nullptr, "../secret.txt"},
        {"backslash dot-dot", {{"actors\\..\\..\\secret.txt", 1}}, nullptr, "../secret.txt"},
        {"absolute",
         {{(scratch.path() / "secret.txt").string(), 1}},
         nullptr,
         scratch.path() / "secret.txt"},
        {"listed link", {{"terrain.ter", 1}}, "../terrain.ter", "terrain.ter"},
        {"actors link", {{"metadata.mrf", 0}}, "x/leak.txt", "actors/x/leak.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // These resets stop a link or file made by one case from leaking into the next.
        fs::remove_all(package / "actors");
        fs::remove(package / "terrain.ter");
        if (c.link) {
            const fs::path link = package / "actors" / c.link;
            fs::create_directories(link.parent_path());
            fs::create_symlink(scratch.path() / "secret.txt", link);
        }
        const DeploymentFileSet set = CollectDeploymentFiles(package, c.listed);
        ASSERT_TRUE(set.refused);
        // Both sides are normalised because the refused path may carry ".." parts. For a link, the
        // refused path is the link's own location, not its target.
        EXPECT_EQ(fs::weakly_canonical(*set.refused),
                  fs::weakly_canonical(c.refused.is_absolute() ? c.refused : package / c.refused));
    }
    // A linked folder under "actors" is not walked.
    fs::remove_all(package / "actors");
    fs::create_directories(package / "actors");
    fs::create_directory_symlink(scratch.path() / "outside", package / "actors" / "linked");
    const DeploymentFileSet set = CollectDeploymentFiles(package, {{"metadata.mrf", 0}});
    EXPECT_FALSE(set.refused);
    EXPECT_EQ(Relative(set.files, package), std::vector<std::string>{"metadata.mrf"});
}

TEST(DeploymentInfoFile, DeltaWithSourceMapsGoldenBytes)
{
    ScratchFolder scratch;
    const fs::path package = scratch.path() / "pkg";
    WriteDeploymentInfoFile(
        "My.Map", "Ann", "Hills", {package / "metadata.mrf", package / "terrain" / "t.png"},
        boost::uuids::string_generator()("a1b2c3d4-e5f6-4789-8abc-def012345678"), "oldter",
        "oldhgt", package, scratch.path());
    // Fields are padded to one column. Legacy lines appear because source maps were given, the
    // Base UID section because a UID was given, and the "[delta]" suffix follows from that UID.
    // Included files are listed relative to the package folder with forward slashes.
    EXPECT_EQ(ReadBytes(scratch.path() / "My.Map [delta].txt"),
              "Name:              'My.Map'\r\n"
              "Author:            'Ann'\r\n"
              "Description:       'Hills'\r\n"
              "Legacy-terrainmap: 'oldter'\r\n"
              "Legacy-heightmap:  'oldhgt'\r\n"
              "\r\n"
              "Base UID:          'a1b2c3d4-e5f6-4789-8abc-def012345678'\r\n"
              "\r\n"
              "Included files:\r\n"
              "metadata.mrf\r\n"
              "terrain/t.png\r\n");
}

TEST(DeploymentInfoFile, BaseWithoutSourceMapsAndPathLikeNames)
{
    ScratchFolder scratch;
    // With a nil UID and empty source maps, there are no legacy lines, no Base UID section and the
    // suffix is "[base]". '/' and '\' are replaced by '_' in the file name only; the name line
    // keeps them.
    WriteDeploymentInfoFile("a/b\\c", "", "", {}, {}, "", "", scratch.path(), scratch.path());
    EXPECT_EQ(ReadBytes(scratch.path() / "a_b_c [base].txt"), "Name:              'a/b\\c'\r\n"
                                                              "Author:            ''\r\n"
                                                              "Description:       ''\r\n"
                                                              "\r\n"
                                                              "Included files:\r\n");
    // The explicit length keeps the embedded NUL in the string, and it too becomes '_'.
    EXPECT_EQ(DeploymentInfoFileName(std::string("x\0y", 3), false), "x_y [base].txt");
    // A folder that cannot take the file: nothing written, nothing thrown.
    WriteDeploymentInfoFile("n", "", "", {}, {}, "", "", scratch.path(), scratch.path() / "none");
    EXPECT_FALSE(fs::exists(scratch.path() / "none"));
}
