// A package copied into place from another file system: complete under its final name, or
// nothing at all, however the copy or its final rename fails. Either way into place, renamed
// or copied, the package reaches the disk before its name does.
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "packagedownloadservice/executive/packageplacement.h"
#include "platform/folder_at.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tmpfs_mount.h"

namespace fs = boost::filesystem;
using hv::platform::UniqueFd;

namespace {

class PackageCopy : public testing::Test
{
protected:
    PackageCopy()
    {
        fs::create_directories(Source() / "terrain");
        std::ofstream((Source() / "metadata.mrf").string()) << "metadata";
        std::ofstream((Source() / "terrain" / "map.ter").string()) << std::string(256 * 1024, 't');
        fs::create_directory(Target());
    }
    fs::path Source() const { return m_Scratch.path() / "source"; }
    fs::path Target() const { return m_Scratch.path() / "maps"; }
    UniqueFd OpenTarget() const
    {
        return UniqueFd(::open(Target().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }

    ScratchFolder m_Scratch;
};

TEST_F(PackageCopy, CompleteCopyIsRenamedIntoPlaceAndHandedBackOpen)
{
    const UniqueFd target = OpenTarget();
    const UniqueFd placed = DAZodOravazore::CopyPackageInto(Source(), target.get(), "Alps");
    EXPECT_TRUE(hv::platform::IsSameEntry(target.get(), "Alps", placed.get()));
    EXPECT_EQ(fs::file_size(Target() / "Alps" / "terrain" / "map.ter"), 256u * 1024u);
    EXPECT_EQ(std::distance(fs::directory_iterator(Target()), fs::directory_iterator()), 1);
}

TEST_F(PackageCopy, FailedCopyLeavesNothingBehind)
{
    const TmpfsMount tmpfs(Target(), "size=64k");
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const UniqueFd target = OpenTarget();
    EXPECT_THROW(DAZodOravazore::CopyPackageInto(Source(), target.get(), "Alps"), std::exception);
    EXPECT_TRUE(fs::is_empty(Target()));
}

TEST_F(PackageCopy, FailedFinalRenameLeavesNothingBehind)
{
    const UniqueFd target = OpenTarget();
    // The final name is taken while the copy runs.
    EXPECT_THROW(DAZodOravazore::CopyPackageInto(Source(), target.get(), "Alps",
                                                 [&] { fs::create_directory(Target() / "Alps"); }),
                 std::exception);
    EXPECT_TRUE(fs::is_empty(Target() / "Alps"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Target()), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_regular_file(Source() / "terrain" / "map.ter"));
}

// The sync seam sees the package synced while it has no final name yet, then the folder
// holding it once it has; a failed package sync leaves nothing under the name.
TEST_F(PackageCopy, PackageIsSyncedBeforeItsRenameAndItsFolderAfter)
{
    for (const bool sameVolume : {true, false}) {
        SCOPED_TRACE(sameVolume ? "renamed" : "copied");
        const fs::path extracted = m_Scratch.path() / "extracted";
        fs::remove_all(extracted);
        fs::create_directories(extracted / "terrain");
        fs::copy_file(Source() / "metadata.mrf", extracted / "metadata.mrf");
        fs::copy_file(Source() / "terrain" / "map.ter", extracted / "terrain" / "map.ter");
        const std::string name = sameVolume ? "Renamed" : "Copied";
        const UniqueFd target = OpenTarget();

        std::vector<std::string> steps;
        bool fail = true;
        const DAZodOravazore::PlacementSync sync = [&](int fd,
                                                       DAZodOravazore::PlacementSyncStep step) {
            const bool package = step == DAZodOravazore::PlacementSyncStep::Package;
            steps.push_back(std::string(package ? "package " : "parent ") +
                            (fs::exists(Target() / name) ? "named" : "unnamed"));
            // The package's folder itself, or the folder that holds it.
            struct stat status
            {
            };
            EXPECT_EQ(0, ::fstat(fd, &status));
            EXPECT_TRUE(S_ISDIR(status.st_mode));
            if (package && fail) {
                errno = EIO;
                return false;
            }
            return true;
        };
        EXPECT_THROW(DAZodOravazore::PlacePackage(extracted, target.get(), name, sameVolume, sync),
                     std::exception);
        EXPECT_FALSE(fs::exists(Target() / name));
        EXPECT_TRUE(fs::is_empty(Target()));
        EXPECT_EQ(steps, std::vector<std::string>{"package unnamed"});

        steps.clear();
        fail = false;
        const UniqueFd placed =
            DAZodOravazore::PlacePackage(extracted, target.get(), name, sameVolume, sync);
        EXPECT_TRUE(hv::platform::IsSameEntry(target.get(), name, placed.get()));
        EXPECT_EQ(fs::file_size(Target() / name / "terrain" / "map.ter"), 256u * 1024u);
        EXPECT_EQ(steps, (std::vector<std::string>{"package unnamed", "parent named"}));
        fs::remove_all(Target() / name);
    }
}

} // namespace
