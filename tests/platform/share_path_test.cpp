// Share addresses mapped below the share root, the Windows "file" / "path" not found
// distinction, and the chunked copy with its progress routine.
#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "platform/copy_with_progress.h"
#include "platform/share_path.h"
#include "tests/platform/registry_sandbox.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;
using namespace hv::platform;

namespace {

// The bytes vary with position and shift again every 4096 bytes through index / 4096, so a chunk
// copied to the wrong offset shows up as a mismatch.
std::string Pattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<char>(seed + index * 7 + index / 4096);
    }
    return bytes;
}

void Write(const fs::path& file, const std::string& bytes)
{
    // Parent folders are made first, so tests can place files deep below the share root.
    fs::create_directories(file.parent_path());
    std::ofstream(file.string(), std::ios::binary) << bytes;
}

std::string Read(const fs::path& file)
{
    std::ifstream in(file.string(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Each test gets a fresh scratch folder as the share root, so addresses such as \\host\share map
// into it and the variable is restored afterwards.
struct ShareRootFixture : ::testing::Test
{
    ScratchFolder root;
    ScopedEnvironment environment{"HV_SHARE_ROOT", root.path().string()};
};

} // namespace

TEST(SharePath, AddressesMapBelowTheRootAndNeverLeaveIt)
{
    ScopedEnvironment environment("HV_SHARE_ROOT", std::string("/srv/root"));
    struct Case
    {
        const char* address;
        const char* mapped; // null: refused as a bad path name
    };
    const Case cases[] = {
        {R"(\\host\share\rest\file.zip)", "/srv/root/host/share/rest/file.zip"},
        {R"(\\host\share\)", "/srv/root/host/share"},
        {R"(\\host\share/mixed\sep)", "/srv/root/host/share/mixed/sep"},
        {R"(\\host\share\..name\a..b)", "/srv/root/host/share/..name/a..b"},
        {"/local/path/file", "/local/path/file"},
        {R"(\\host\share\..\other)", nullptr},
        {R"(\\host\..\..\etc\passwd)", nullptr},
        {R"(\\..\etc)", nullptr},
        {R"(\\host\share\.\x)", nullptr},
        {R"(\\host\share/../x)", nullptr},
        {R"(\\\host\share)", nullptr},
        {R"(\\)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        fs::path mapped;
        // The mapped path is only compared on success. On a refusal only the error code is
        // checked.
        const std::error_code error = MapSharePath(c.address, mapped);
        if (c.mapped) {
            EXPECT_FALSE(error);
            EXPECT_EQ(mapped.string(), c.mapped);
        } else {
            EXPECT_EQ(error, MakeWindowsError(kErrorBadPathname));
        }
    }
}

TEST(SharePath, DefaultRootIsTheSharesMountFolder)
{
    ScopedEnvironment environment("HV_SHARE_ROOT", std::nullopt);
    EXPECT_EQ(ShareRoot().string(), "/mnt/shares");
}

TEST_F(ShareRootFixture, MissingFileAndMissingPathAreToldApart)
{
    Write(root.path() / "host/share/package/metadata.mrf", "12345");
    Write(root.path() / "host/share/plain", "x");
    struct Case
    {
        const char* address;
        int error; // 0: found with size 5
    };
    // kErrorFileNotFound means the folder exists but the file does not, or the name is a folder.
    // kErrorPathNotFound means a folder above is missing, including when a parent such as plain is
    // a regular file. A ".." part is refused before any lookup.
    const Case cases[] = {
        {R"(\\host\share\package\metadata.mrf)", 0},
        {R"(\\host\share\package\archive.zip)", kErrorFileNotFound},
        {R"(\\host\share\other\metadata.mrf)", kErrorPathNotFound},
        {R"(\\nohost\share\package\metadata.mrf)", kErrorPathNotFound},
        {R"(\\host\share\plain\metadata.mrf)", kErrorPathNotFound},
        {R"(\\host\share\package)", kErrorFileNotFound}, // a folder is no file
        {R"(\\host\share\..\share\package\metadata.mrf)", kErrorBadPathname},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::uint64_t size = 0;
        const std::error_code error = GetFileStatus(c.address, size);
        if (c.error == 0) {
            EXPECT_FALSE(error) << error.message();
            EXPECT_EQ(size, 5u);
        } else {
            EXPECT_EQ(error, MakeWindowsError(static_cast<WindowsFileError>(c.error)))
                << error.message();
        }
    }
    // GetFolderStatus follows the same split. A missing last folder gives file-not-found, and a
    // file standing where a folder should be gives path-not-found.
    EXPECT_FALSE(GetFolderStatus(R"(\\host\share\)"));
    EXPECT_EQ(GetFolderStatus(R"(\\host\missing)"), MakeWindowsError(kErrorFileNotFound));
    EXPECT_EQ(GetFolderStatus(R"(\\host\share\package\metadata.mrf)"),
              MakeWindowsError(kErrorPathNotFound));
}

TEST_F(ShareRootFixture, CopyCallsTheRoutineAfterEveryChunk)
{
    // Two full chunks plus 1000 bytes make three chunks. The routine is called at 0 before any
    // data and after each chunk, giving 0, one chunk, two chunks and the full size.
    const std::string bytes = Pattern(kCopyChunkSize * 2 + 1000, 'a');
    Write(root.path() / "host/share/source.bin", bytes);
    std::vector<std::uint64_t> calls;
    const auto routine = [&](std::uint64_t total, std::uint64_t transferred) {
        EXPECT_EQ(total, bytes.size());
        calls.push_back(transferred);
        return CopyProgressAnswer::Continue;
    };
    const fs::path target = root.path() / "local/target.bin";
    fs::create_directories(target.parent_path());
    // A default, falsy error_code means success. The source is a share address and the target a
    // plain local path.
    ASSERT_FALSE(CopyFileWithProgressRoutine(R"(\\host\share\source.bin)", target.string(), routine,
                                             nullptr, kCopyNone));
    EXPECT_EQ(Read(target), bytes);
    const std::vector<std::uint64_t> expected = {0, kCopyChunkSize, kCopyChunkSize * 2,
                                                 bytes.size()};
    EXPECT_EQ(calls, expected);
}

TEST_F(ShareRootFixture, CancelAndStopKeepThePartialTargetAndARestartContinuesIt)
{
    // The source is three chunks plus 17 bytes. Cancel and Stop both end the copy with
    // kErrorRequestAborted and, under kCopyRestartable, keep exactly the one chunk already copied.
    const std::string bytes = Pattern(kCopyChunkSize * 3 + 17, 'q');
    Write(root.path() / "source.bin", bytes);
    const std::string source = (root.path() / "source.bin").string();
    const fs::path target = root.path() / "target.bin";
    for (const CopyProgressAnswer answer : {CopyProgressAnswer::Cancel, CopyProgressAnswer::Stop}) {
        fs::remove(target);
        const auto abortAfterOneChunk = [&](std::uint64_t, std::uint64_t transferred) {
            return transferred >= kCopyChunkSize ? answer : CopyProgressAnswer::Continue;
        };
        EXPECT_EQ(CopyFileWithProgressRoutine(source, target.string(), abortAfterOneChunk, nullptr,
                                              kCopyRestartable),
                  MakeWindowsError(kErrorRequestAborted));
        ASSERT_EQ(fs::file_size(target), kCopyChunkSize);
    }
    // Mark the kept part: a restart must continue after it, not copy it again.
    const std::string marker(kCopyChunkSize, 'M');
    // The kept chunk is overwritten with 'M's. If the restart resumes at its length, the result is
    // the marker followed by the rest of the source, and the first progress call already reports
    // one chunk.
    Write(target, marker);
    std::vector<std::uint64_t> calls;
    const auto record = [&](std::uint64_t, std::uint64_t transferred) {
        calls.push_back(transferred);
        return CopyProgressAnswer::Continue;
    };
    ASSERT_FALSE(
        CopyFileWithProgressRoutine(source, target.string(), record, nullptr, kCopyRestartable));
    EXPECT_EQ(Read(target), marker + bytes.substr(kCopyChunkSize));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), kCopyChunkSize);
    EXPECT_EQ(calls.back(), bytes.size());

    // Without restart, or with a target longer than the source, the target is replaced.
    Write(target, marker);
    // An empty routine is accepted. Without kCopyRestartable, the marked target is rewritten in
    // full. With it, a target longer than the source is not taken as a partial copy and is
    // replaced as well.
    ASSERT_FALSE(CopyFileWithProgressRoutine(source, target.string(), {}, nullptr, kCopyNone));
    EXPECT_EQ(Read(target), bytes);
    Write(target, bytes + "tail");
    ASSERT_FALSE(
        CopyFileWithProgressRoutine(source, target.string(), {}, nullptr, kCopyRestartable));
    EXPECT_EQ(Read(target), bytes);
}

TEST_F(ShareRootFixture, CancelFlagEndsTheCopyBetweenChunks)
{
    const std::string bytes = Pattern(kCopyChunkSize * 2, 'c');
    Write(root.path() / "source.bin", bytes);
    // The copy polls the flag between chunks. Setting it inside the routine while still returning
    // Continue stops the copy before the second chunk, which leaves one chunk in the target.
    std::atomic<std::int32_t> cancel{0};
    const auto raiseAfterFirstChunk = [&](std::uint64_t, std::uint64_t transferred) {
        if (transferred >= kCopyChunkSize) {
            cancel = 1;
        }
        return CopyProgressAnswer::Continue;
    };
    const fs::path target = root.path() / "target.bin";
    EXPECT_EQ(CopyFileWithProgressRoutine((root.path() / "source.bin").string(), target.string(),
                                          raiseAfterFirstChunk, &cancel, kCopyNone),
              MakeWindowsError(kErrorRequestAborted));
    EXPECT_EQ(fs::file_size(target), kCopyChunkSize);
}

TEST_F(ShareRootFixture, CopyFailuresNameTheirCause)
{
    Write(root.path() / "host/share/source.bin", "data");
    const std::string target = (root.path() / "target.bin").string();
    struct Case
    {
        std::string source;
        std::string target;
        std::error_code error;
    };
    // A missing source file, a missing share folder and a missing target folder give
    // file-not-found or path-not-found. A ".." on either side gives kErrorBadPathname. Copying a
    // file onto itself gives invalid_argument.
    const Case cases[] = {
        {R"(\\host\share\missing.bin)", target, MakeWindowsError(kErrorFileNotFound)},
        {R"(\\host\gone\source.bin)", target, MakeWindowsError(kErrorPathNotFound)},
        {R"(\\host\share\source.bin)", (root.path() / "no/such/target.bin").string(),
         MakeWindowsError(kErrorPathNotFound)},
        {R"(\\host\share\..\share\source.bin)", target, MakeWindowsError(kErrorBadPathname)},
        {R"(\\host\share\source.bin)", R"(\\host\..\..\escape.bin)",
         MakeWindowsError(kErrorBadPathname)},
        // A file copied onto itself is refused, not emptied.
        {R"(\\host\share\source.bin)", (root.path() / "host/share/source.bin").string(),
         std::make_error_code(std::errc::invalid_argument)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.target);
        EXPECT_EQ(CopyFileWithProgressRoutine(c.source, c.target, {}, nullptr, kCopyRestartable),
                  c.error);
    }
    // After every failure the source still holds its four bytes, and nothing was written above the
    // share root.
    EXPECT_EQ(Read(root.path() / "host/share/source.bin"), "data");
    EXPECT_FALSE(fs::exists(root.path() / "escape.bin"));
}
