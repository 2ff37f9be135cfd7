/*
 * Tests CMyMemoryFile: how its capacity grows on a write, how Seek, Skip and Read treat positions
 * outside the data, how SetLength cuts and extends, and how Open loads a disk file or logs a
 * failure. A second part checks IFile's ReadLarge and WriteLarge through RecordingFile, which
 * records each chunk asked of Read or Write. The chunks point into a Reservation of address space
 * that is never touched. Each table case builds a fresh file with Fill, so cases share no state.
 */
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>

#include "common/file/mymemoryfile.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

namespace {

// A memory file holding `size` bytes 0, 1, 2, ... (mod 256), positioned at `position`.
void Fill(CMyMemoryFile& file, std::size_t size, std::int64_t position)
{
    // Byte i holds i mod 256, so for files of up to 256 bytes a byte's value equals its offset,
    // which the Read checks rely on.
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    // An ASSERT inside a void helper only returns from Fill; the calling test goes on.
    ASSERT_EQ(file.Write(bytes.data(), static_cast<std::uint32_t>(size)), size);
    ASSERT_EQ(file.Seek(position, 0), position);
}

void WriteFile(const boost::filesystem::path& path, const std::string& content)
{
    std::ofstream(path.string(), std::ios::binary) << content;
}

} // namespace

TEST(MemoryFileGrowth, CapacityAfterFirstWrite)
{
    struct Case
    {
        std::uint32_t count;
        std::int64_t capacity;
    };
    // The expected values fit the largest of 100000, count + 50000 and count × 1.4: 60000 gives
    // 110000, 1000000 gives 1400000.
    for (const Case& c : {Case{10, 100000}, Case{50000, 100000}, Case{50001, 100001},
                          Case{60000, 110000}, Case{1000000, 1400000}}) {
        CMyMemoryFile file;
        std::vector<std::uint8_t> data(c.count, 0x5a);
        EXPECT_EQ(file.Write(data.data(), c.count), c.count);
        EXPECT_EQ(file.GetCapacity(), c.capacity) << c.count;
        EXPECT_EQ(file.GetLength(), c.count);
        EXPECT_EQ(file.GetPosition(), c.count);
    }
}

TEST(MemoryFileGrowth, GrowsBeyondTheWritePosition)
{
    CMyMemoryFile file;
    Fill(file, 20, 0);
    // SetLength trims the capacity to exactly the length, so the next write must grow the buffer.
    ASSERT_TRUE(file.SetLength(20));
    ASSERT_EQ(file.GetCapacity(), 20);
    file.Seek(5, 0);
    std::vector<std::uint8_t> more(60000, 0xee);
    ASSERT_EQ(file.Write(more.data(), 60000), 60000u);
    // Growth counts from the write position: the end needed is 5 + 60000 = 60005, and 60005 +
    // 50000 = 110005 beats both 100000 and 60005 × 1.4.
    EXPECT_EQ(file.GetCapacity(), 5 + 110000);
    EXPECT_EQ(file.GetLength(), 60005);
    // Bytes before the write position keep their Fill values; from offset 5 on they are
    // overwritten.
    EXPECT_EQ(file.GetBuffer()[4], 4);
    EXPECT_EQ(file.GetBuffer()[5], 0xee);
}

TEST(MemoryFileBounds, SeekSkipAndReadTable)
{
    // Length 10 throughout.
    struct Case
    {
        const char* what;
        std::int64_t start;
        int op; // 0 Seek, 1 Skip, 2 Read
        std::int64_t arg;
        int origin;
        std::int64_t result;
        std::int64_t position;
    };
    // Seek returns the new position, or the old one (3) when the target leaves 0..10 or the origin
    // is unknown; origin 2 counts back from the end, so 3 gives 10 − 3 = 7. Skip returns the
    // distance moved and 0 when refused. Read returns 0 rather than a partial count when 6 + 5
    // passes the end.
    const Case cases[] = {
        {"seek begin", 3, 0, 7, 0, 7, 7},
        {"seek begin to end", 3, 0, 10, 0, 10, 10},
        {"seek begin past end", 3, 0, 11, 0, 3, 3},
        {"seek begin negative", 3, 0, -1, 0, 3, 3},
        {"seek current forward", 3, 0, 4, 1, 7, 7},
        {"seek current back", 3, 0, -3, 1, 0, 0},
        {"seek current before start", 3, 0, -4, 1, 3, 3},
        {"seek current past end", 3, 0, 8, 1, 3, 3},
        {"seek end counts back", 3, 0, 3, 2, 7, 7},
        {"seek end whole length", 3, 0, 10, 2, 0, 0},
        {"seek end too far", 3, 0, 11, 2, 3, 3},
        {"seek end negative", 3, 0, -1, 2, 3, 3},
        {"seek bad origin", 3, 0, 1, 3, 3, 3},
        {"skip forward", 3, 1, 7, 0, 7, 10},
        {"skip back", 3, 1, -3, 0, -3, 0},
        {"skip zero", 3, 1, 0, 0, 0, 3},
        {"skip past end", 3, 1, 8, 0, 0, 3},
        {"skip before start", 3, 1, -4, 0, 0, 3},
        {"read to end", 6, 2, 4, 0, 4, 10},
        {"read past end", 6, 2, 5, 0, 0, 6},
        {"read zero", 6, 2, 0, 0, 0, 6},
    };
    for (const Case& c : cases) {
        CMyMemoryFile file;
        Fill(file, 10, c.start);
        std::int64_t result = 0;
        std::uint8_t out[16] = {};
        switch (c.op) {
        case 0:
            result = file.Seek(c.arg, c.origin);
            break;
        case 1:
            result = file.Skip(c.arg);
            break;
        default:
            result = file.Read(out, static_cast<std::uint32_t>(c.arg));
            if (result > 0) {
                // Fill values equal offsets, so the first and last bytes read must be start and
                // start + result − 1, for example 6 and 9 when reading to the end.
                EXPECT_EQ(out[0], c.start) << c.what;
                EXPECT_EQ(out[result - 1], c.start + result - 1) << c.what;
            }
            break;
        }
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(file.GetPosition(), c.position) << c.what;
        // IsEOF must hold exactly when the position equals the length, 10.
        EXPECT_EQ(file.IsEOF(), c.position == 10) << c.what;
    }
}

TEST(MemoryFileBounds, EmptyFileRefusesEverything)
{
    CMyMemoryFile file;
    std::uint8_t byte = 0;
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    EXPECT_EQ(file.Skip(1), 0);
    EXPECT_EQ(file.Seek(1, 0), 0);
    EXPECT_TRUE(file.IsEOF());
    // A write of 4 bytes from a null pointer returns 0 and leaves the length at 0.
    EXPECT_EQ(file.Write(nullptr, 4), 0u);
    EXPECT_EQ(file.GetLength(), 0);
}

TEST(MemoryFileLength, SetLengthCutsAndExtends)
{
    CMyMemoryFile file;
    Fill(file, 10, 8);
    // Cutting to 4 pulls position 8 back to 4; extending to 6 keeps the first four bytes.
    ASSERT_TRUE(file.SetLength(4));
    EXPECT_EQ(file.GetLength(), 4);
    EXPECT_EQ(file.GetCapacity(), 4);
    EXPECT_EQ(file.GetPosition(), 4);
    ASSERT_TRUE(file.SetLength(6));
    EXPECT_EQ(file.GetCapacity(), 6);
    EXPECT_EQ(std::memcmp(file.GetBuffer(), "\x00\x01\x02\x03", 4), 0);
    // A negative length is refused and the length stays 6.
    EXPECT_FALSE(file.SetLength(-1));
    EXPECT_EQ(file.GetLength(), 6);
    // Close frees the buffer and resets the length to 0.
    file.Close();
    EXPECT_EQ(file.GetLength(), 0);
    EXPECT_EQ(file.GetBuffer(), nullptr);
}

TEST(MemoryFileOpen, LoadsAWholeFile)
{
    ScratchFolder folder;
    const auto path = folder.path() / "data.bin";
    // The string is built with an explicit length, so the file holds all 9 bytes, including the
    // NUL, and the load must not stop at it.
    const std::string content("head\0tail", 9);
    WriteFile(path, content);
    CMyMemoryFile file;
    ASSERT_TRUE(file.Open(path.string().c_str()));
    EXPECT_EQ(file.GetLength(), 9);
    EXPECT_EQ(file.GetCapacity(), 9);
    EXPECT_EQ(file.GetPosition(), 0);
    EXPECT_EQ(file.GetFilePath(), path.string());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.GetBuffer()), 9), content);

    // Reopening the same object on an empty file replaces the earlier content with length 0.
    WriteFile(path, "");
    ASSERT_TRUE(file.Open(path.string().c_str()));
    EXPECT_EQ(file.GetLength(), 0);
}

TEST(MemoryFileOpen, FolderAndMissingFile)
{
    ScratchFolder folder;
    ScopedCapturingLog log;
    CMyMemoryFile file;
    // Opening a folder fails without writing a log line; a null path fails as well.
    EXPECT_FALSE(file.Open(folder.path().string().c_str()));
    EXPECT_TRUE(log->Lines().empty());
    EXPECT_FALSE(file.Open(nullptr));

    const std::string missing = (folder.path() / "missing.bin").string();
    EXPECT_FALSE(file.Open(missing.c_str()));
    const auto lines = log->Lines();
    // Only the missing file logs, with a warning and then an error carrying code 2.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, LogLevel::Warn);
    EXPECT_EQ(lines[1].level, LogLevel::Error);
    EXPECT_EQ(lines[1].logger, "serviceLogger");
    EXPECT_EQ(lines[1].text, "Failed to open memory file '" + missing + "'. Error code: 2");
    EXPECT_EQ(file.GetLength(), 0);
}

namespace {

// Records the counts it is asked to transfer; transfers all but `shortAt` calls fully.
class RecordingFile : public IFile
{
public:
    std::vector<std::uint32_t> counts;
    std::vector<const void*> pointers;
    int shortAt = -1;

    void Close() override {}
    std::uint32_t Read(void* buffer, std::uint32_t count) override { return Record(buffer, count); }
    std::uint32_t Write(const void* data, std::uint32_t count) override
    {
        return Record(data, count);
    }
    std::int64_t GetPosition() override { return 0; }
    std::int64_t Seek(std::int64_t, int) override { return 0; }
    void SeekToBegin() override {}
    std::int64_t SeekToEnd() override { return 0; }
    std::int64_t GetLength() override { return 0; }
    bool SetLength(std::int32_t) override { return true; }

private:
    std::uint32_t Record(const void* p, std::uint32_t count)
    {
        // shortAt is compared with the number of earlier calls, so shortAt 0 halves the first
        // transfer.
        const bool fallShort = static_cast<int>(counts.size()) == shortAt;
        counts.push_back(count);
        pointers.push_back(p);
        return fallShort ? count / 2 : count;
    }
};

// Address space for a large transfer that is never touched.
class Reservation
{
public:
    explicit Reservation(std::size_t size) : m_Size(size)
    {
        // PROT_NONE with MAP_NORESERVE only reserves addresses; RecordingFile never dereferences
        // them, so 3 GiB costs no memory.
        m_Base =
            ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~Reservation() { ::munmap(m_Base, m_Size); }
    std::uint8_t* get() const { return static_cast<std::uint8_t*>(m_Base); }

private:
    void* m_Base;
    std::size_t m_Size;
};

} // namespace

TEST(FileLargeTransfers, SplitsIntoLargestSignedChunks)
{
    const std::int64_t threeGiB = 3LL << 30;
    Reservation space(static_cast<std::size_t>(threeGiB));
    ASSERT_NE(space.get(), MAP_FAILED);

    RecordingFile reader;
    EXPECT_EQ(reader.ReadLarge(space.get(), threeGiB), threeGiB);
    // 3 GiB = 3221225472 splits into 2147483647 (the largest int32) and the rest, 1073741825; the
    // second chunk starts right after the first.
    EXPECT_EQ(reader.counts, (std::vector<std::uint32_t>{2147483647u, 1073741825u}));
    EXPECT_EQ(reader.pointers[1], space.get() + 2147483647);

    RecordingFile writer;
    EXPECT_EQ(writer.WriteLarge(space.get(), 2147483647), 2147483647);
    EXPECT_EQ(writer.counts, (std::vector<std::uint32_t>{2147483647u}));

    RecordingFile shortFirst;
    shortFirst.shortAt = 0;
    // The first call transfers 2147483647 / 2 = 1073741823, and ReadLarge stops there and returns
    // that count.
    EXPECT_EQ(shortFirst.ReadLarge(space.get(), threeGiB), 1073741823);
    EXPECT_EQ(shortFirst.counts.size(), 1u);

    RecordingFile nothing;
    EXPECT_EQ(nothing.ReadLarge(space.get(), 0), 0);
    // A zero or negative size makes no call and returns 0.
    EXPECT_EQ(nothing.WriteLarge(space.get(), -5), 0);
    EXPECT_TRUE(nothing.counts.empty());
}
