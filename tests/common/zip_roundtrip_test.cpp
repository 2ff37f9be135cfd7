#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "common/zip/ziparchive.h"
#include "tests/common/zip_testfiles.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;
using namespace ziptest;

namespace {

// A package-like folder: nested folders, an empty file, compressible text and random data
// larger than one transfer chunk.
std::vector<fs::path> MakeSourceFolder(const fs::path& base)
{
    const std::vector<std::pair<std::string, std::string>> files = {
        {"metadata.mrf", RandomBytes(777, 1)},
        {"terrain/a.png", RandomBytes(65536 + 3, 2)},
        {"terrain/deep/er/b.bin", std::string(100000, 'x') + RandomBytes(50, 3)},
        {"actors/empty.dat", ""},
        {"actors/big.raw", RandomBytes(9 * 1024 * 1024 + 17, 4)},
        {"heightmap.txt", std::string(3000, '\n') + "end"},
    };
    std::vector<fs::path> paths;
    for (const auto& [name, data] : files) {
        WriteBytes(base / name, data);
        paths.push_back(base / name);
    }
    fs::create_directories(base / "actors" / "empty-folder");
    return paths;
}

} // namespace

TEST(ZipRoundTrip, CompressedFolderPassesOtherToolsAndExtractsIdentically)
{
    ScratchFolder scratch;
    const fs::path source = scratch.path() / "package";
    const std::vector<fs::path> files = MakeSourceFolder(source);
    const fs::path archive = scratch.path() / "archive.zip";

    ZipArchive::Compress(archive, files, source);

    std::string output;
    EXPECT_EQ(RunCommand("unzip -t " + Quote(archive.string()), &output), 0) << output;
    // Python's zipfile: names in our order, relative with '/', deflated unless deflating does
    // not make them smaller (random data is stored; an empty file is deflated, so that readers
    // do not take it for a folder), UTF-8 flag set, made by version 36, and every CRC checks.
    ASSERT_EQ(RunPython("import sys, zipfile\n"
                        "z = zipfile.ZipFile(sys.argv[1])\n"
                        "assert z.testzip() is None\n"
                        "for i in z.infolist():\n"
                        "    print(i.filename, i.compress_type, i.flag_bits & 0x800, "
                        "i.create_version, i.file_size)\n",
                        {archive.string()}, &output),
              0)
        << output;
    EXPECT_EQ(output, "metadata.mrf 0 2048 36 777\n"
                      "terrain/a.png 0 2048 36 65539\n"
                      "terrain/deep/er/b.bin 8 2048 36 100050\n"
                      "actors/empty.dat 8 2048 36 0\n"
                      "actors/big.raw 0 2048 36 9437201\n"
                      "heightmap.txt 8 2048 36 3003\n");
    // Stored data costs no more than its size plus the entries' headers.
    std::uint64_t input = 0;
    for (const fs::path& file : files) {
        input += fs::file_size(file);
    }
    EXPECT_LT(fs::file_size(archive), input);

    const fs::path target = scratch.path() / "target";
    fs::create_directory(target);
    ZipArchive::Extract(archive, target);
    EXPECT_EQ(FolderContent(target), FolderContent(source));
}

TEST(ZipRoundTrip, ArchiveOfInfoZipExtractsWithFoldersAndEmptyFiles)
{
    ScratchFolder scratch;
    const fs::path source = scratch.path() / "package";
    MakeSourceFolder(source);
    const fs::path archive = scratch.path() / "infozip.zip";
    std::string output;
    ASSERT_EQ(RunCommand("cd " + Quote(source.string()) + " && zip -q -9 -r " +
                             Quote(archive.string()) + " .",
                         &output),
              0)
        << output;

    const fs::path target = scratch.path() / "target";
    fs::create_directory(target);
    ZipArchive::Extract(archive, target);

    // Info-ZIP stores the empty file with no data: it is skipped, as are folder entries.
    auto expected = FolderContent(source);
    expected.erase(std::remove_if(expected.begin(), expected.end(),
                                  [](const auto& file) { return file.second.empty(); }),
                   expected.end());
    EXPECT_EQ(FolderContent(target), expected);
    EXPECT_FALSE(fs::exists(target / "actors" / "empty-folder"));
}

TEST(ZipRoundTrip, FilesWithoutBaseFolderKeepTheirRelativePaths)
{
    ScratchFolder scratch;
    WriteBytes(scratch.path() / "in" / "one.txt", "one");
    const fs::path archive = scratch.path() / "archive.zip";
    const fs::path previous = fs::current_path();
    fs::current_path(scratch.path());
    ZipArchive::Compress(archive, {fs::path("in") / "one.txt"});
    fs::current_path(previous);

    const fs::path target = scratch.path() / "target";
    fs::create_directory(target);
    ZipArchive::Extract(archive, target);
    EXPECT_EQ(ReadBytes(target / "in" / "one.txt"), "one");
}
