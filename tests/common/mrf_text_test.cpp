// A text written as a one-entry container, as test and fuzz packages write their documents.
#include <string>
#include <vector>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "common/resource/resourceutils.h"
#include "common/system/hvexception.h"
#include "tests/support/file_text.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

std::vector<fs::path> Entries(const fs::path& folder)
{
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        entries.push_back(entry.path().filename());
    }
    return entries;
}

} // namespace

TEST(MrfText, WritesTheCommittedFileAndLeavesNothingElse)
{
    ScratchFolder folder;
    ResourceUtils::CreateTextResourceFile(folder.path() / "out.mrf", "hello");
    EXPECT_EQ(ReadFileText(folder.path() / "out.mrf"),
              ReadFileText(fs::path(HV_SOURCE_DIR) / "tests/common/mrf_data/hello.mrf"));
    EXPECT_EQ(Entries(folder.path()), std::vector<fs::path>{"out.mrf"});
}

TEST(MrfText, FailureThrowsAndLeavesNoTextBehind)
{
    ScratchFolder folder;
    // A folder where the container should be: the text is written, the container is not.
    fs::create_directories(folder.path() / "metadata.mrf");
    EXPECT_THROW(ResourceUtils::CreateTextResourceFile(folder.path() / "metadata.mrf", "<a/>"),
                 CHVException);
    EXPECT_EQ(Entries(folder.path()), std::vector<fs::path>{"metadata.mrf"});
}
