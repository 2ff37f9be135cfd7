/*
 * Tests MakeFileOfSize: the file gets exactly the asked size with old content cut away and zeros
 * read back, a 5 GiB file is made within ten seconds, and a failure reports the step, Create or
 * Resize, together with its errno.
 */
#include <chrono>
#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include "platform/file_of_size.h"
#include "tests/support/scratch_folder.h"

using hv::platform::FileOfSizeResult;
using hv::platform::MakeFileOfSize;

namespace {

struct stat Status(const boost::filesystem::path& path)
{
    struct stat status
    {
    };
    // A failed stat fails the test but still returns the zeroed struct, so later checks report
    // sizes of 0.
    EXPECT_EQ(0, ::stat(path.c_str(), &status));
    return status;
}

TEST(MakeFileOfSize, GivesExactSizeAndTruncatesExistingContent)
{
    ScratchFolder folder;
    const auto file = folder.path() / "archive.zip";
    std::ofstream(file.string()) << std::string(100000, 'x');
    // The sizes first shrink from the 100000 bytes written, down to 0, then grow to 1 MiB, so the
    // final file's bytes can only be zeros read from the grown region.
    for (const std::uint64_t size :
         {std::uint64_t{4096}, std::uint64_t{10}, std::uint64_t{0}, std::uint64_t{1} << 20}) {
        SCOPED_TRACE(size);
        const FileOfSizeResult result = MakeFileOfSize(file, size);
        EXPECT_EQ(FileOfSizeResult::Step::None, result.failed);
        EXPECT_EQ(static_cast<off_t>(size), Status(file).st_size);
    }
    // The old content is gone: the file reads as zeros.
    std::ifstream in(file.string(), std::ios::binary);
    std::string head(16, 'x');
    in.read(head.data(), head.size());
    EXPECT_EQ(std::string(16, '\0'), head);
}

TEST(MakeFileOfSize, LargeFileIsReservedWithoutWriting)
{
    ScratchFolder folder;
    const auto file = folder.path() / "large.bin";
    // 5 shifted left by 30 is 5 GiB.
    const std::uint64_t size = std::uint64_t{5} << 30;
    const auto start = std::chrono::steady_clock::now();
    const FileOfSizeResult result = MakeFileOfSize(file, size);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(FileOfSizeResult::Step::None, result.failed) << result.error;
    EXPECT_EQ(static_cast<off_t>(size), Status(file).st_size);
    // Ten seconds is too short to write 5 GiB, so meeting it shows the space was reserved rather
    // than written.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    boost::filesystem::remove(file);
}

TEST(MakeFileOfSize, ReportsTheFailedStep)
{
    ScratchFolder folder;
    // The parent folder does not exist, so the create step fails with ENOENT.
    FileOfSizeResult result = MakeFileOfSize(folder.path() / "missing" / "file", 10);
    EXPECT_EQ(FileOfSizeResult::Step::Create, result.failed);
    EXPECT_EQ(ENOENT, result.error);

    // An all-ones 64-bit size lies beyond what off_t can hold, so creating succeeds and resizing
    // fails with EFBIG.
    result = MakeFileOfSize(folder.path() / "file", ~std::uint64_t{0});
    EXPECT_EQ(FileOfSizeResult::Step::Resize, result.failed);
    EXPECT_EQ(EFBIG, result.error);
}

} // namespace
