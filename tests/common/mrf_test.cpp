/*
 * Tests the resource container: the byte transform applied to its index and payload, the writer
 * ResourceUtils::CreateResourceFile, and the reader CMyMemoryFile::OpenResource. As built here, a
 * container is a little-endian 32-bit record count, the transformed index of fixed-size records,
 * then the payload. The reader finds a record only when it is given the decrypt transform. Tests
 * compare against a committed file byte for byte, round-trip several entries with appended text,
 * and require malformed containers to read as 0 and failed writes to throw with exact messages.
 */
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/file/mymemoryfile.h"
#include "common/resource/inplacebuffertransform.h"
#include "common/resource/resourcecodec.h"
#include "common/resource/resourceutils.h"
#include "common/system/hvexception.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

using Bytes = std::vector<std::uint8_t>;
using ResourceUtils::IndexRecord;

namespace {

// Reads two hex digits at a time. A trailing single digit is dropped because the loop needs a full
// pair, and a pair that starts with a non-hex character makes std::stoi throw.
Bytes FromHex(const std::string& hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Takes the bytes by value, so the caller's vector stays unchanged.
Bytes Encrypted(Bytes bytes)
{
    CEncryptTransform().Transform(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

// A missing file gives an empty vector.
Bytes ReadAll(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream truncates any existing file before writing.
void WriteAll(const boost::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream(path.string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

void WriteText(const boost::filesystem::path& path, const std::string& text)
{
    std::ofstream(path.string(), std::ios::binary) << text;
}

// A container made by hand: the count, the scrambled index and `payload` as it is.
Bytes Container(std::uint32_t count, const std::vector<IndexRecord>& records, const Bytes& payload)
{
    // Each record is written in list order. A record's offset must therefore count the 4-byte
    // count plus the whole index: with one record, the payload starts at 4 + 12 = 16.
    Bytes index(records.size() * ResourceUtils::IndexRecordSize);
    for (std::size_t i = 0; i < records.size(); ++i) {
        ResourceUtils::WriteIndexRecord(index.data() + i * ResourceUtils::IndexRecordSize,
                                        records[i]);
    }
    // The count is written as given, independent of the number of records, so a case can claim
    // more records than the index holds.
    Bytes file(4);
    ResourceUtils::WriteLE32(file.data(), count);
    const Bytes scrambled = Encrypted(index);
    file.insert(file.end(), scrambled.begin(), scrambled.end());
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

// length must not exceed the number of bytes loaded into the buffer.
std::string Content(const CMyMemoryFile& file, std::int64_t length)
{
    return std::string(reinterpret_cast<const char*>(file.GetBuffer()),
                       static_cast<std::size_t>(length));
}

// Committed 21-byte container whose only entry has id 0 and the content "hello".
const boost::filesystem::path GoldenFile =
    boost::filesystem::path(HV_SOURCE_DIR) / "tests/common/mrf_data/hello.mrf";

} // namespace

// Fixes the transform output for short inputs and checks that decrypt restores each one. The
// transforms are also called with a null buffer of length 4, and with length 0 on a real byte,
// which must remain 0x61.
TEST(MrfTransform, GoldenBytes)
{
    const std::pair<const char*, const char*> cases[] = {
        {"616263", "1b130b"},
        {"61", "0b"},
        {"6162", "130b"},
        {"01020304050607", "38101820283008"},
        {"80ff000102030405060708090a", "54f80038101820283008404807"},
    };
    for (const auto& [plain, scrambled] : cases) {
        EXPECT_EQ(Encrypted(FromHex(plain)), FromHex(scrambled)) << plain;
        Bytes back = FromHex(scrambled);
        CDecryptTransform().Transform(back.data(), static_cast<std::uint32_t>(back.size()));
        EXPECT_EQ(back, FromHex(plain)) << plain;
    }
    CEncryptTransform().Transform(nullptr, 4);
    std::uint8_t untouched = 0x61;
    CDecryptTransform().Transform(&untouched, 0);
    EXPECT_EQ(untouched, 0x61);
}

// The data varies with both position and length, so each length from 1 to 64 is tested on
// different bytes.
TEST(MrfTransform, DecryptUndoesEncryptForLengths1To64)
{
    for (std::uint32_t n = 1; n <= 64; ++n) {
        Bytes original(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            original[i] = static_cast<std::uint8_t>(i * 37 + n * 11 + 0x9d);
        }
        Bytes bytes = Encrypted(original);
        CDecryptTransform().Transform(bytes.data(), n);
        EXPECT_EQ(bytes, original) << n;
    }
}

// A single five-byte entry with id 0 and no appended text must give exactly the committed bytes: a
// 4-byte count, a 12-byte index and 5 bytes of data.
TEST(MrfWriter, OneEntryMatchesTheCommittedFile)
{
    ScratchFolder folder;
    WriteText(folder.path() / "hello.txt", "hello");
    const auto out = folder.path() / "out.mrf";
    ResourceUtils::CreateResourceFile(out.string().c_str(), {0},
                                      {(folder.path() / "hello.txt").string()}, "");
    const Bytes golden = ReadAll(GoldenFile);
    ASSERT_EQ(golden.size(), 21u);
    EXPECT_EQ(ReadAll(out), golden);
}

// Decodes the committed index by hand, then reads through OpenResource. Entry 0 returns its size
// 5, with the position at 0 and no file path. An absent id returns 0 and leaves a zero length and
// a null buffer.
TEST(MrfReader, ReadsTheCommittedFile)
{
    const Bytes golden = ReadAll(GoldenFile);
    ASSERT_EQ(golden.size(), 21u);
    Bytes index(golden.begin() + 4, golden.begin() + 16);
    CDecryptTransform().Transform(index.data(), 12);
    const IndexRecord record = ResourceUtils::ReadIndexRecord(index.data());
    EXPECT_EQ(record.id, 0u);
    EXPECT_EQ(record.offset, 16u);
    EXPECT_EQ(record.size, 5u);

    CMyMemoryFile file;
    CDecryptTransform decrypt;
    ASSERT_EQ(file.OpenResource(GoldenFile.string().c_str(), 0, &decrypt), 5);
    EXPECT_EQ(Content(file, 5), "hello");
    EXPECT_EQ(file.GetPosition(), 0);
    EXPECT_EQ(file.GetFilePath(), "");
    EXPECT_EQ(file.OpenResource(GoldenFile.string().c_str(), 1, &decrypt), 0);
    EXPECT_EQ(file.GetLength(), 0);
    EXPECT_EQ(file.GetBuffer(), nullptr);
}

// A loaded resource reports capacity 0, yet a one-byte write at position 0 overwrites in place and
// keeps the rest, giving "Jello" rather than "J".
TEST(MrfReader, WriteBeforeTheEndKeepsTheTail)
{
    CMyMemoryFile file;
    CDecryptTransform decrypt;
    ASSERT_EQ(file.OpenResource(GoldenFile.string().c_str(), 0, &decrypt), 5);
    ASSERT_EQ(file.GetCapacity(), 0);
    ASSERT_EQ(file.Write("J", 1), 1u);
    EXPECT_EQ(file.GetLength(), 5);
    EXPECT_EQ(Content(file, 5), "Jello");
}

TEST(MrfRoundTrip, SeveralEntriesWithAppendedText)
{
    ScratchFolder folder;
    WriteText(folder.path() / "a", "first");
    WriteText(folder.path() / "b", "second entry");
    WriteText(folder.path() / "empty", "");
    const auto out = (folder.path() / "out.mrf").string();
    // The appended text ends up only in entry 4, the first listed, which grows from 5 to 10 bytes.
    ResourceUtils::CreateResourceFile(out.c_str(), {4, 9, 2},
                                      {(folder.path() / "a").string(),
                                       (folder.path() / "b").string(),
                                       (folder.path() / "empty").string()},
                                      "+tail");
    // 4 + 36 + 10 + 12 bytes; entry 9 starts after the grown entry 4.
    EXPECT_EQ(boost::filesystem::file_size(out), 62u);
    CMyMemoryFile file;
    CDecryptTransform decrypt;
    ASSERT_EQ(file.OpenResource(out.c_str(), 4, &decrypt), 10);
    EXPECT_EQ(Content(file, 10), "first+tail");
    ASSERT_EQ(file.OpenResource(out.c_str(), 9, &decrypt), 12);
    EXPECT_EQ(Content(file, 12), "second entry");
    // An empty source is stored with size 0 and reads as absent.
    EXPECT_EQ(file.OpenResource(out.c_str(), 2, &decrypt), 0);
    // Without a transform the index stays scrambled and no id is found.
    ASSERT_EQ(file.OpenResource(out.c_str(), 9, nullptr), 0);
}

// The first record with a matching id is used. Here 28 is the payload start after 4 + 2 * 12
// bytes. Pointing that first record at offset 0 makes the read return 0 instead of falling back to
// the second record.
TEST(MrfReader, FirstRecordWithTheIdWins)
{
    ScratchFolder folder;
    const auto path = folder.path() / "twice.mrf";
    Bytes payload = Encrypted({'a', 'b'});
    const Bytes second = Encrypted({'x', 'y', 'z'});
    payload.insert(payload.end(), second.begin(), second.end());
    WriteAll(path, Container(2, {{7, 28, 2}, {7, 30, 3}}, payload));
    CMyMemoryFile file;
    CDecryptTransform decrypt;
    ASSERT_EQ(file.OpenResource(path.string().c_str(), 7, &decrypt), 2);
    EXPECT_EQ(Content(file, 2), "ab");

    WriteAll(path, Container(2, {{7, 0, 2}, {7, 30, 3}}, payload));
    EXPECT_EQ(file.OpenResource(path.string().c_str(), 7, &decrypt), 0);
}

// Every malformed container must return 0 and leave a zero length and a null buffer. Only counts
// larger than the index that follows are logged, as one service error naming the id and path. Bad
// sizes, offsets inside the index or past the end, zero sizes, zero counts, short and empty files,
// a missing path and a directory all return 0 without logging.
TEST(MrfReader, HostileFilesGiveZeroWithoutLargeAllocations)
{
    ScratchFolder folder;
    const auto path = folder.path() / "hostile.mrf";
    const Bytes five(5, 0x41);
    struct Case
    {
        const char* what;
        Bytes bytes;
        bool logs;
    };
    const Case cases[] = {
        {"huge count", Container(0x7FFFFFFF, {{0, 16, 5}}, {}), true},
        {"count beyond the index", Container(3, {{0, 40, 5}, {1, 45, 1}}, five), true},
        {"huge size", Container(1, {{0, 16, 0xFFFFFFFF}}, five), false},
        {"size past the end", Container(1, {{0, 16, 6}}, five), false},
        {"offset inside the index", Container(1, {{0, 4, 5}}, five), false},
        {"offset past the end", Container(1, {{0, 0xFFFFFFF0, 5}}, five), false},
        {"zero size", Container(1, {{0, 16, 0}}, five), false},
        {"zero count", Container(0, {}, five), false},
        {"short count", {1, 0}, false},
        {"empty file", {}, false},
    };
    for (const Case& c : cases) {
        WriteAll(path, c.bytes);
        ScopedCapturingLog log;
        CMyMemoryFile file;
        CDecryptTransform decrypt;
        EXPECT_EQ(file.OpenResource(path.string().c_str(), 0, &decrypt), 0) << c.what;
        EXPECT_EQ(file.GetLength(), 0) << c.what;
        EXPECT_EQ(file.GetBuffer(), nullptr) << c.what;
        const auto lines = log->Lines();
        if (c.logs) {
            ASSERT_EQ(lines.size(), 1u) << c.what;
            EXPECT_EQ(lines[0].logger, "serviceLogger");
            EXPECT_EQ(lines[0].level, LogLevel::Error);
            EXPECT_EQ(lines[0].text, "Error reading file with ID 0: " + path.string());
        } else {
            EXPECT_TRUE(lines.empty()) << c.what;
        }
    }
    ScopedCapturingLog log;
    CMyMemoryFile file;
    EXPECT_EQ(file.OpenResource((folder.path() / "missing.mrf").string().c_str(), 0, nullptr), 0);
    EXPECT_EQ(file.OpenResource(folder.path().string().c_str(), 0, nullptr), 0);
    EXPECT_TRUE(log->Lines().empty());
}

// Repeated ids, fewer ids than names, and an output folder that does not exist all throw before
// any output file is made. An unreadable source throws after the output file has been opened.
TEST(MrfWriter, FailuresAreThrownWithTheirMessages)
{
    ScratchFolder folder;
    const auto source = (folder.path() / "source").string();
    WriteText(source, "data");
    const auto out = (folder.path() / "out.mrf").string();
    const auto missing = (folder.path() / "missing").string();
    const auto noFolder = (folder.path() / "no" / "out.mrf").string();
    struct Case
    {
        const char* path;
        std::vector<std::uint32_t> ids;
        std::vector<std::string> names;
        std::string message;
        bool created;
    };
    const Case cases[] = {
        {out.c_str(), {1, 2, 1}, {source, source, source}, "Duplicate resource IDs!", false},
        {out.c_str(), {1}, {source, source}, "Missing resource IDs!", false},
        {noFolder.c_str(), {0}, {source}, "Cannot open resource file '" + noFolder + "'!", false},
        {out.c_str(), {0, 1}, {source, missing}, "Cannot open a model file\n" + missing, true},
    };
    for (const Case& c : cases) {
        boost::filesystem::remove(out);
        try {
            ResourceUtils::CreateResourceFile(c.path, c.ids, c.names, "");
            ADD_FAILURE() << "no exception: " << c.message;
        } catch (const CHVException& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_EQ(boost::filesystem::exists(out), c.created) << c.message;
    }
    // A partly written file stays: the count, the placeholder index and entry 0.
    EXPECT_EQ(boost::filesystem::file_size(out), 4u + 24 + 4);

    ScopedCapturingLog log;
    try {
        // A null output path logs one failed assertion of FALSE on the assertion logger, then
        // throws.
        ResourceUtils::CreateResourceFile(nullptr, {0}, {source}, "");
        ADD_FAILURE() << "no exception";
    } catch (const CHVException& error) {
        EXPECT_STREQ(error.what(), "no input file given");
    }
    ASSERT_EQ(log->Lines().size(), 1u);
    EXPECT_EQ(log->Lines()[0].logger, "assertion");
    EXPECT_EQ(log->Lines()[0].text.rfind("Assertion failed! 'FALSE ", 0), 0u);

    boost::filesystem::remove(out);
    // With no ids and no names, no file is created, even with appended text.
    ResourceUtils::CreateResourceFile(out.c_str(), {}, {}, "text");
    EXPECT_FALSE(boost::filesystem::exists(out));
}

TEST(MrfWriter, RefusesEntriesBeyond32BitOffsets)
{
    ScratchFolder folder;
    const auto big = (folder.path() / "big").string();
    {
        // Creates the file empty so truncate can extend it.
        std::ofstream create(big);
    }
    // A sparse source of 4 GiB - 16 bytes: at offset 16 it would end past 2^32 - 1.
    ASSERT_EQ(::truncate(big.c_str(), (1LL << 32) - 16), 0);
    const auto out = (folder.path() / "out.mrf").string();
    try {
        // An entry that would end past the 32-bit offset range makes the writer throw its write
        // error.
        ResourceUtils::CreateResourceFile(out.c_str(), {0}, {big}, "");
        ADD_FAILURE() << "no exception";
    } catch (const CHVException& error) {
        EXPECT_STREQ(error.what(), "Cannot write to model resource file!");
    }
}
