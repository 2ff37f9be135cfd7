// A package copied into place from another file system: complete under its final name, or
// nothing at all, however the copy or its final rename fails.
#include <fstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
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

} // namespace
