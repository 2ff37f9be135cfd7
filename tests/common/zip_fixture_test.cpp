/*
 * Tests ZipArchive::Extract and ZipArchive::Compress against hostile names, corrupt data, bad
 * arguments and a full disk, mostly on archives written by Python's zipfile through
 * WriteFixtureArchive. Each ZipFixture test works in its own scratch folder: Path names files
 * there, and Target creates the extraction folder when it is first asked for. Failure catches the
 * exception an action must throw, so its exact message and Code can be compared. FileSizeLimit
 * makes the disk look full to this process for one scope. The thread-counting test reads
 * /proc/self/task, so it relies on Linux.
 */
#include <csignal>
#include <iterator>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <sys/resource.h>
#include <zip.h>
#include <zlib.h>

#include "common/zip/ziparchive.h"
#include "tests/common/zip_testfiles.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;
using namespace ziptest;
using ZipArchive::ZipArchiveException;

namespace {

// Runs `action` and returns the ZipArchiveException it throws.
template <typename Action> ZipArchiveException Failure(Action action)
{
    // Only ZipArchiveException is caught; any other exception type passes on to the test.
    try {
        action();
    } catch (const ZipArchiveException& e) {
        return e;
    }
    // Reached only when the action returned normally; the dummy exception lets the caller's checks
    // go on, and they fail as well.
    ADD_FAILURE() << "no ZipArchiveException";
    return ZipArchiveException("none");
}

// Limits the size of files this process writes, as a full disk does; writes past the limit
// fail with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The previous limit and handler are saved first so that the destructor can restore both.
        getrlimit(RLIMIT_FSIZE, &m_Previous);
        m_PreviousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_Previous;
        // Only the soft limit changes; the hard limit stays as it was.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        // The limit ends with the enclosing scope, so later writes in the test are not limited.
        setrlimit(RLIMIT_FSIZE, &m_Previous);
        std::signal(SIGXFSZ, m_PreviousHandler);
    }

private:
    rlimit m_Previous{};
    void (*m_PreviousHandler)(int);
};

class ZipFixture : public testing::Test
{
protected:
    fs::path Path(const std::string& name) const { return m_Scratch.path() / name; }
    // create_directories does nothing when the folder already exists, so every call returns the
    // same folder.
    fs::path Target()
    {
        const fs::path target = Path("target");
        fs::create_directories(target);
        return target;
    }

    ScratchFolder m_Scratch;
};

} // namespace

TEST_F(ZipFixture, BackslashNamesExtractIntoSubFolders)
{
    const fs::path archive = Path("windows.zip");
    // The first entry is deflated and the second stored; both names use Windows separators.
    ASSERT_EQ(WriteFixtureArchive(archive, {{"terrain\\a.png", "png", false},
                                            {"actors\\x\\y.dat", RandomBytes(5000, 7), true}}),
              0);
    ZipArchive::Extract(archive, Target());
    // FolderContent sorts by path, so actors comes before terrain, and each backslash must have
    // become a real subfolder.
    EXPECT_EQ(FolderContent(Target()),
              (std::vector<std::pair<std::string, std::string>>{
                  {"actors/x/y.dat", RandomBytes(5000, 7)}, {"terrain/a.png", "png"}}));
}

TEST_F(ZipFixture, NamesLeavingTheFolderAreRefusedBeforeAnythingIsWritten)
{
    // Parent steps, absolute paths, drive letters and a UNC path, with both kinds of separator.
    for (const char* name : {"../evil", "a/../../evil", "/abs", "C:x", "c:/x", "..\\evil",
                             "a\\..\\..\\evil", "..", "\\\\server\\share\\evil"}) {
        SCOPED_TRACE(name);
        // A fresh scratch folder for each name, with the target two levels down, keeps any escaped
        // write inside scratch, where the scan below finds it; for example, "a/../../evil" would
        // land in deep/evil.
        ScratchFolder scratch;
        const fs::path target = scratch.path() / "deep" / "target";
        fs::create_directories(target);
        const fs::path archive = scratch.path() / "hostile.zip";
        ASSERT_EQ(WriteFixtureArchive(archive, {{name, "evil", false}}), 0);

        const ZipArchiveException e = Failure([&] { ZipArchive::Extract(archive, target); });
        EXPECT_EQ(std::string(e.what()),
                  std::string("Archive entry '") + name +
                      "' does not name a path inside the destination folder");
        // Only the archive itself is left anywhere near the target.
        std::vector<std::string> found;
        // Folders are skipped because deep/target was made up front; the fixture's temporary data
        // folder must be gone too, since only hostile.zip may remain.
        for (fs::recursive_directory_iterator it(scratch.path()), end; it != end; ++it) {
            if (!fs::is_directory(it->path())) {
                found.push_back(it->path().lexically_relative(scratch.path()).generic_string());
            }
        }
        EXPECT_EQ(found, std::vector<std::string>{"hostile.zip"});
    }
}

TEST_F(ZipFixture, DotDotInsideANameIsNoEscape)
{
    const fs::path archive = Path("dots.zip");
    // "..b" and "c.." are ordinary names, not parent steps, and "d/./e" must end up at d/e.
    ASSERT_EQ(WriteFixtureArchive(archive, {{"a/..b/c..", "1", false}, {"d/./e", "2", true}}), 0);
    ZipArchive::Extract(archive, Target());
    EXPECT_EQ(ReadBytes(Target() / "a" / "..b" / "c.."), "1");
    EXPECT_EQ(ReadBytes(Target() / "d" / "e"), "2");
}

TEST_F(ZipFixture, CorruptedEntryDataFailsWithCrcError)
{
    const fs::path archive = Path("corrupt.zip");
    ASSERT_EQ(WriteFixtureArchive(archive, {{"data.bin", RandomBytes(10000, 9), true}}), 0);
    std::string bytes = ReadBytes(archive);
    // Reads a little-endian 16-bit field, the byte order of ZIP headers.
    const auto u16 = [&bytes](std::size_t at) {
        return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                           << 8;
    };
    // The first local file header has 30 fixed bytes, followed by the name and the extra field,
    // whose lengths sit at offsets 26 and 28; an 8-byte name with an empty extra field puts the
    // data at 38.
    const std::size_t dataStart = 30 + u16(26) + u16(28);
    // The entry is stored, so flipping one bit halfway through its 10000 bytes changes the data
    // without breaking the format, and only the CRC check can notice.
    bytes[dataStart + 5000] ^= 0x40;
    WriteBytes(archive, bytes);

    const ZipArchiveException e = Failure([&] { ZipArchive::Extract(archive, Target()); });
    EXPECT_STREQ(e.what(), "Failed to decompress current archive file data - CRC error");
    EXPECT_EQ(e.Code(), ZIP_ER_CRC);
}

TEST_F(ZipFixture, FolderEntriesAndEmptyStoredFilesCreateNothing)
{
    const fs::path archive = Path("folders.zip");
    // A name ending in '/' is a folder entry; the target must stay empty, so Extract creates
    // neither a folder for it nor a file for the empty entry.
    ASSERT_EQ(WriteFixtureArchive(archive, {{"terrain/", "", true}, {"empty.txt", "", true}}), 0);
    ZipArchive::Extract(archive, Target());
    EXPECT_TRUE(fs::is_empty(Target()));
}

TEST_F(ZipFixture, ExtractChecksItsInputsInOrder)
{
    const fs::path archive = Path("ok.zip");
    ASSERT_EQ(WriteFixtureArchive(archive, {{"a", "a", false}}), 0);
    WriteBytes(Path("file"), "x");
    WriteBytes(Path("garbage.zip"), "this is not an archive");
    const fs::path target = Target();
    const fs::path missing = Path("missing");
    // Each case fails exactly one check, and every check before it passes, so together they fix
    // the order: the archive exists and is a regular file, the folder exists and is a folder, and
    // then the archive opens.
    const struct
    {
        fs::path archive, folder;
        std::string message;
    } cases[] = {
        {missing, missing, "Input archive file '" + missing.string() + "' does not exist"},
        {target, target, "Input archive file '" + target.string() + "' is not a regular file"},
        {archive, missing, "Destination folder '" + missing.string() + "' does not exist"},
        {Path("garbage.zip"), Path("file"),
         "Destination folder '" + Path("file").string() + "' is not in fact a folder"},
        {Path("garbage.zip"), target,
         "Failed to open archive file '" + Path("garbage.zip").string() + "'"},
    };
    for (const auto& c : cases) {
        const ZipArchiveException e = Failure([&] { ZipArchive::Extract(c.archive, c.folder); });
        EXPECT_EQ(e.what(), c.message);
        // None of these failures carries a library error code.
        EXPECT_EQ(e.Code(), 0) << c.message;
    }
}

TEST_F(ZipFixture, CompressRefusesBadRequestsBeforeWriting)
{
    WriteBytes(Path("base/a.txt"), "a");
    WriteBytes(Path("outside.txt"), "o");
    WriteBytes(Path("existing.zip"), "keep");
    const fs::path missing = Path("base/missing.txt");
    // An existing output, an empty file list, a missing file after a good one, and a file outside
    // the base folder.
    const struct
    {
        fs::path archive;
        std::vector<fs::path> files;
        std::string message;
    } cases[] = {
        {Path("existing.zip"),
         {Path("base/a.txt")},
         "Output archive file '" + Path("existing.zip").string() + "' does already exist"},
        {Path("new1.zip"), {}, "No files to put into archive '" + Path("new1.zip").string() + "'"},
        {Path("new2.zip"),
         {Path("base/a.txt"), missing},
         "Input file '" + missing.string() + "' does not exist"},
        {Path("new3.zip"),
         {Path("outside.txt")},
         "Input file '" + Path("outside.txt").string() + "' has no name inside the archive"},
    };
    for (const auto& c : cases) {
        const ZipArchiveException e =
            Failure([&] { ZipArchive::Compress(c.archive, c.files, Path("base")); });
        EXPECT_EQ(e.what(), c.message);
    }
    // The existing archive keeps its content, and the empty request creates no file.
    EXPECT_EQ(ReadBytes(Path("existing.zip")), "keep");
    EXPECT_FALSE(fs::exists(Path("new1.zip")));
    // A failure after the archive was created leaves it closed and readable.
    EXPECT_EQ(RunCommand("unzip -t " + Quote(Path("new2.zip").string())), 0);
}

TEST_F(ZipFixture, FullDiskIsAFailureWhileWritingEitherWay)
{
    const std::string data = RandomBytes(200000, 11);
    WriteBytes(Path("base/data.bin"), data);
    // An unlimited run on the same input gives the full archive size that the limits below are
    // based on.
    ZipArchive::Compress(Path("full.zip"), {Path("base/data.bin")}, Path("base"));
    const auto archiveSize = fs::file_size(Path("full.zip"));

    {
        // Everything but the end of the central directory fits.
        FileSizeLimit limit(archiveSize - 10);
        // With the limit 10 bytes short of that size, the entry data fits, and only closing the
        // archive, which writes the end records, can fail.
        const ZipArchiveException e = Failure(
            [&] { ZipArchive::Compress(Path("cut.zip"), {Path("base/data.bin")}, Path("base")); });
        EXPECT_EQ(e.what(), "Failed to close archive file '" + Path("cut.zip").string() + "'");
    }
    {
        // The limit is below the 200000 bytes of data, so the extracted file cannot be written in
        // full.
        FileSizeLimit limit(100000);
        const ZipArchiveException e =
            Failure([&] { ZipArchive::Extract(Path("full.zip"), Target()); });
        EXPECT_EQ(e.what(),
                  "Could not write file '" + (Target() / "data.bin").string() + "' on disk");
    }
}

// Packing writes through a thread of its own: a write that fails in the middle of the archive
// still ends it with the failed write's exception, a stop through the gate still ends it at
// once, and neither leaves a thread behind.
TEST_F(ZipFixture, PackingEndedInTheMiddleLeavesNoThreadBehind)
{
    // Far more than the writes that can wait for the disk at a time, so that the failure is
    // met while data is still being added.
    const fs::path file = Path("base/data.bin");
    WriteBytes(file, RandomBytes(16 * 1024 * 1024, 13));
    // Each thread of this process has one entry under /proc/self/task.
    const auto threads = [] {
        return std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
    };
    // Once packed in full first: a sanitizer's runtime starts a thread of its own with the
    // first thread the process makes, and keeps it.
    ZipArchive::Compress(Path("whole.zip"), {file}, Path("base"));
    const auto before = threads();
    {
        FileSizeLimit limit(1024 * 1024);
        const ZipArchiveException e =
            Failure([&] { ZipArchive::Compress(Path("full.zip"), {file}, Path("base")); });
        EXPECT_EQ(e.what(), "Could not write data into archive file '" + file.string());
        EXPECT_EQ(e.Code(), Z_ERRNO);
    }
    // A thread just joined can still be listed for a moment while the system reaps it.
    const auto threadsBackTo = [&](long count) {
        // Polls until the count matches or ten seconds have passed.
        return WaitUntil([&] { return threads() == count; }, std::chrono::seconds(10));
    };
    EXPECT_TRUE(threadsBackTo(before));

    int asked = 0;
    // The callback answers true on its first two calls and false on the third; asked ending at 3
    // shows that Compress asks no more once told to stop.
    EXPECT_THROW(ZipArchive::Compress(Path("stopped.zip"), {file}, Path("base"),
                                      [&] { return ++asked < 3; }),
                 ZipArchive::ZipStoppedException);
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(threadsBackTo(before));
    // What was packed before the stop is a closed, readable archive.
    EXPECT_EQ(RunCommand("unzip -t " + Quote(Path("stopped.zip").string())), 0);
}
