/*
 * Checks that ZipArchive handles sizes and offsets beyond 32 bits: a 5 GiB entry is compressed,
 * verified with unzip and Python's zipfile, and extracted again, and entries placed past 4 GiB in
 * an archive extract. Sparse files provide the gigabytes cheaply where the file system supports
 * holes. The process's peak resident size is compared before and after to show that the data was
 * streamed rather than held in memory.
 */
#include <chrono>
#include <cstdint>
#include <cstdio>

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <sys/resource.h>

#include "common/zip/ziparchive.h"
#include "tests/common/zip_testfiles.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;
using namespace ziptest;

namespace {

constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;

// Resizing an empty file leaves a hole that reads as zero bytes.
void MakeSparseFile(const fs::path& file, std::uint64_t size)
{
    WriteBytes(file, "");
    fs::resize_file(file, size);
}

// ru_maxrss is the peak resident size, in KiB on Linux, and never goes down, so a difference
// measures how much the peak grew.
long PeakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// `count` bytes of `file` from `offset`.
std::string ReadAt(const fs::path& file, std::uint64_t offset, std::size_t count)
{
    std::string bytes(count, '\0');
    std::FILE* in = std::fopen(file.c_str(), "rb");
    // Returns an empty string when the file cannot be opened.
    if (!in) {
        return {};
    }
    fseeko(in, static_cast<off_t>(offset), SEEK_SET);
    // Shrinks to the count fread returned, so a read past the end gives fewer bytes.
    bytes.resize(std::fread(bytes.data(), 1, count, in));
    std::fclose(in);
    return bytes;
}

} // namespace

TEST(ZipLarge, FiveGiBEntryRoundTripsInBoundedMemory)
{
    ScratchFolder scratch;
    const fs::path source = scratch.path() / "package";
    // 123 bytes past a whole number of GiB, so the size needs more than 32 bits and is not a round
    // multiple.
    const std::uint64_t bigSize = 5 * GiB + 123;
    MakeSparseFile(source / "terrain" / "big.raw", bigSize);
    WriteBytes(source / "tail.txt", "after the big one");
    const fs::path archive = scratch.path() / "archive.zip";
    const long peakBefore = PeakResidentKiB();

    ZipArchive::Compress(archive, {source / "terrain" / "big.raw", source / "tail.txt"}, source);

    std::string output;
#ifndef __SANITIZE_ADDRESS__
    // Info-ZIP reads the entry past 4 GiB and the one behind it through their zip64 records.
    // Left out of the sanitizer build: unzip is not instrumented, and its 20 s of inflating
    // would take this test past a minute there.
    EXPECT_EQ(RunCommand("unzip -t " + Quote(archive.string()), &output), 0) << output;
    EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
#endif
    ASSERT_EQ(RunPython("import sys, zipfile\n"
                        "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                        "    print(i.filename, i.file_size)\n",
                        {archive.string()}, &output),
              0)
        << output;
    // tail.txt is 17 bytes, the length of its text.
    EXPECT_EQ(output, "terrain/big.raw " + std::to_string(bigSize) + "\ntail.txt 17\n");

    const fs::path target = scratch.path() / "target";
    fs::create_directory(target);
    ZipArchive::Extract(archive, target);
    EXPECT_EQ(fs::file_size(target / "terrain" / "big.raw"), bigSize);
    // Four bytes from 2 before to 2 after the 4 GiB mark, all zero like the sparse source.
    EXPECT_EQ(ReadAt(target / "terrain" / "big.raw", 4 * GiB - 2, 4), std::string(4, '\0'));
    EXPECT_EQ(ReadBytes(target / "tail.txt"), "after the big one");
    // Compressing and extracting 5 GiB may raise the peak by less than 64 MiB (64 * 1024 KiB).
    EXPECT_LT(PeakResidentKiB() - peakBefore, 64 * 1024);
}

TEST(ZipLarge, EntriesPastTheFourGiBOffsetExtract)
{
    // An archive whose entries lie behind 4.5 GiB of (sparse) leading data: their offsets
    // need zip64 records.
    ScratchFolder scratch;
    const fs::path archive = scratch.path() / "far.zip";
    // The file starts as 4.5 GiB of zeros; zipfile's append mode finds no archive in it and adds
    // one after that data.
    MakeSparseFile(archive, 4 * GiB + GiB / 2);
    WriteBytes(scratch.path() / "payload", RandomBytes(70000, 5));
    std::string output;
    ASSERT_EQ(RunPython("import sys, zipfile\n"
                        "with zipfile.ZipFile(sys.argv[1], 'a') as z:\n"
                        "    z.write(sys.argv[2], 'far/payload.bin')\n"
                        "    z.writestr('far/note.txt', 'note')\n"
                        "print(zipfile.ZipFile(sys.argv[1]).infolist()[0]"
                        ".header_offset)\n",
                        {archive.string(), (scratch.path() / "payload").string()}, &output),
              0)
        << output;
    // The first entry's local header offset must need more than 32 bits.
    ASSERT_GT(std::stoull(output), 4 * GiB);

    const fs::path target = scratch.path() / "target";
    fs::create_directory(target);
    ZipArchive::Extract(archive, target);
    EXPECT_EQ(ReadBytes(target / "far" / "payload.bin"), RandomBytes(70000, 5));
    EXPECT_EQ(ReadBytes(target / "far" / "note.txt"), "note");
}
