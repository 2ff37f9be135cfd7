#include <fstream>
#include <iterator>
#include <string>

#include <boost/archive/archive_exception.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/executive/savedjobsfile.h"
#include "tests/support/scratch_folder.h"

namespace {

std::string Utf16Le(const std::string& ascii)
{
    std::string bytes;
    for (const char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

} // namespace

TEST(ExecutiveSavedJobsFile, Utf16ArchiveRoundTrip)
{
    ScratchFolder folder;
    const auto file = folder.path() / "SavedJobs.bin";
    boost::property_tree::wptree root;
    auto& job = root.add_child(L"Job_0", {});
    job.put(L"JobType", 2);
    job.put(L"plugin.remoteAddress", L"\\\\host\\share\\caf\u00e9 \U0001F600");
    job.put(L"packageInfo.baseName", L"two words\nand a line");
    root.add_child(L"Job_1", {}).put(L"JobType", 3);
    WriteSavedJobsFile(file, root);

    std::ifstream stream(file.string(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(stream), {}};
    const std::string header = Utf16Le("22 serialization::archive ");
    ASSERT_GE(bytes.size(), header.size());
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    // The character outside the basic plane is one surrogate pair.
    EXPECT_NE(bytes.find(std::string("\x3d\xd8\x00\xde", 4)), std::string::npos);

    EXPECT_EQ(ReadSavedJobsFile(file), root);
}

TEST(ExecutiveSavedJobsFile, UnreadableFilesThrowArchiveErrors)
{
    ScratchFolder folder;
    const auto file = folder.path() / "SavedJobs.bin";
    EXPECT_THROW(ReadSavedJobsFile(file), boost::archive::archive_exception);
    std::ofstream(file.string(), std::ios::binary) << Utf16Le("22 serialization::archive") << 'x';
    EXPECT_THROW(ReadSavedJobsFile(file), boost::archive::archive_exception);
    EXPECT_THROW(WriteSavedJobsFile(folder.path() / "missing" / "SavedJobs.bin", {}),
                 boost::archive::archive_exception);
}
