// The file a download target writes while a transfer runs, as the saved-jobs checkpoint and a
// later resume see it.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/uuid/random_generator.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/system/conversions.h"
#include "plugins/downloadtarget.h"
#include "tests/plugins/curl_test_support.h"
#include "tests/plugins/plugin_test_jobs.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/write_calls.h"

using DAZodOravazore::CDownloadTarget;

namespace {

// The target hands what it counted to the file in blocks of its write buffer (64 KiB), so it
// never holds back more than this.
constexpr std::size_t kHeldBackLimit = 256 * 1024;

struct Opening
{
    const char* name;
    void (*open)(CDownloadTarget& target, const std::wstring& path, std::uint64_t size);
};

const Opening kOpenings[] = {
    {"new", [](CDownloadTarget& target, const std::wstring& path,
               std::uint64_t) { target.OpenNew(path); }},
    {"preallocated", [](CDownloadTarget& target, const std::wstring& path,
                        std::uint64_t size) { target.OpenPreallocated(path, size, false); }},
};

// The first `length` bytes of the file as another reader sees them now.
std::string Visible(int fd, std::size_t length)
{
    std::string bytes(length, '\0');
    const ssize_t read = ::pread(fd, bytes.data(), length, 0);
    bytes.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return bytes;
}

} // namespace

// Chunks as small as a slow peer's come through: the target opens its file in a folder it
// creates, passes the chunks on to the file in blocks rather than one write each, and never
// holds back more than the resume point allows for.
TEST(DownloadTarget, WritesSmallChunksInBlocksThatKeepUpWithItsCount)
{
    constexpr std::size_t kChunk = 100;
    constexpr std::size_t kChunks = 6000;
    std::string data(kChunk * kChunks, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>('a' + i % 23);
    }
    for (const Opening& opening : kOpenings) {
        SCOPED_TRACE(opening.name);
        const ScratchFolder scratch;
        const auto path = NarrowToWide((scratch.path() / "new" / "folder" / "a.zip").string());
        CDownloadTarget target(data.size());
        ASSERT_NO_THROW(opening.open(target, path, data.size()));
        const int reader = ::open(WideToNarrow(path).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(reader, 0);

        const unsigned long long callsBefore = WriteCallsOfThisThread();
        for (std::size_t i = 0; i < kChunks; ++i) {
            ASSERT_EQ(kChunk,
                      CDownloadTarget::WriteCallback(&data[i * kChunk], 1, kChunk, &target));
            const std::size_t counted = (i + 1) * kChunk;
            ASSERT_EQ(counted, target.BytesWritten());
            if (i % 97 == 0 && counted > kHeldBackLimit) {
                const std::size_t due = counted - kHeldBackLimit;
                ASSERT_TRUE(Visible(reader, due) == data.substr(0, due)) << counted;
            }
        }
        EXPECT_LT(WriteCallsOfThisThread() - callsBefore, kChunks / 20);

        target.Close();
        ::close(reader);
        EXPECT_TRUE(ReadFile(path) == data);
    }
}

// A file that takes no bytes: the transfer learns it before the target holds back more than the
// resume point allows for, and the close reports it.
TEST(DownloadTarget, AFileThatRefusesItsBytesFailsTheTransferAndTheClose)
{
    CDownloadTarget target;
    ASSERT_NO_THROW(target.OpenNew(L"/dev/full"));
    std::string chunk(1000, 'z');
    std::size_t accepted = 0;
    while (accepted <= kHeldBackLimit) {
        const std::size_t taken =
            CDownloadTarget::WriteCallback(chunk.data(), 1, chunk.size(), &target);
        accepted += taken;
        if (taken != chunk.size()) {
            break;
        }
    }
    EXPECT_LE(accepted, kHeldBackLimit);
    EXPECT_THROW(target.Close(), std::runtime_error);
}

// The job learns how much of the archive the file holds: never more than is there, never
// more than a write buffer behind the count, and everything once the target is closed. The
// saved jobs file names that much after a sync.
TEST(DownloadTarget, TheJobLearnsWhatTheFileHolds)
{
    RecordingExecutive executive;
    TestTransferJob job(JobType::Download, boost::uuids::random_generator()(), &executive);
    constexpr std::size_t kChunk = 1000;
    constexpr std::size_t kChunks = 500;
    std::string data(kChunk * kChunks, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>('a' + i % 19);
    }
    const ScratchFolder scratch;
    const auto path = NarrowToWide((scratch.path() / "a.zip").string());
    CDownloadTarget target(nullptr, nullptr, &job, 0, data.size());
    ASSERT_NO_THROW(target.OpenPreallocated(path, data.size(), false));
    const int reader = ::open(WideToNarrow(path).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (std::size_t i = 0; i < kChunks; ++i) {
        ASSERT_EQ(kChunk, CDownloadTarget::WriteCallback(&data[i * kChunk], 1, kChunk, &target));
        const std::size_t counted = (i + 1) * kChunk;
        const std::size_t inFile = job.GetBytesInFile();
        ASSERT_LE(inFile, counted);
        ASSERT_LT(counted - inFile, CDownloadTarget::kWriteBuffer + kChunk);
        ASSERT_TRUE(Visible(reader, inFile) == data.substr(0, inFile)) << counted;
    }
    target.Close();
    ::close(reader);
    EXPECT_EQ(job.GetBytesInFile(), data.size());
}
