#include <fstream>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "common/system/temporaryfolder.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

TEST(TemporaryFolder, IsFreshUnderItsParentAndGoesWithItsContent)
{
    ScratchFolder scratch;
    const fs::path parent = scratch.path() / "not" / "yet";
    fs::path first;
    {
        const CTemporaryFolder folder(parent, "run-%%%%");
        const CTemporaryFolder other(parent, "run-%%%%");
        first = folder.path();
        EXPECT_EQ(first.parent_path(), parent);
        EXPECT_EQ(first.filename().string().size(), 8u);
        EXPECT_NE(first, other.path());
        EXPECT_TRUE(fs::is_directory(first));
        fs::create_directories(first / "inner");
        std::ofstream((first / "inner" / "file").string()) << "content";
    }
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::is_empty(parent));
}

TEST(TemporaryFolder, DefaultsToTheSystemTemporaryFolder)
{
    fs::path path;
    {
        const CTemporaryFolder folder("hv-test-%%%%-%%%%");
        path = folder.path();
        EXPECT_EQ(path.parent_path(), fs::temp_directory_path());
        EXPECT_TRUE(fs::is_directory(path));
    }
    EXPECT_FALSE(fs::exists(path));
}
