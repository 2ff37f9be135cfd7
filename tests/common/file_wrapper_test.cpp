/*
 * Tests a wrapper that holds a CFile reached through File() and forwards read, write, seek, length
 * and close calls to it. Failed opens must leave the wrapper closed and fill the passed
 * CFileException with a cause and the path as given. A real file is then written, read, sought and
 * truncated, and the test expects no log lines. Finally it checks how a wrong open mode is
 * reported: zero on write, an exception on read.
 */
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/file/filewrapper.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

namespace {

// Reads in binary mode, so the bytes compare exactly as written, with no newline translation.
std::string ReadAll(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(FileWrapper, OpenFailureCauses)
{
    ScratchFolder folder;
    // A regular file named "plain" gives the third case a path whose parent is not a directory.
    std::ofstream((folder.path() / "plain").string()) << "x";
    struct Case
    {
        std::string path;
        unsigned flags;
        int cause;
    };
    // The folder itself opened for reading gives accessDenied. A path below a regular file gives
    // badPath. Creating a file inside a missing folder gives fileNotFound, not badPath.
    const Case cases[] = {
        {(folder.path() / "missing").string(), CFile::modeRead, CFileException::fileNotFound},
        {folder.path().string(), CFile::modeRead, CFileException::accessDenied},
        {(folder.path() / "plain" / "below").string(), CFile::modeRead, CFileException::badPath},
        {(folder.path() / "no" / "new").string(), CFile::modeCreate | CFile::modeWrite,
         CFileException::fileNotFound},
    };
    for (const Case& c : cases) {
        CFileWrapper file;
        CFileException error;
        // Each check streams the path, so a failing case names itself.
        EXPECT_FALSE(file.File().Open(c.path.c_str(), c.flags, &error)) << c.path;
        EXPECT_EQ(error.m_cause, c.cause) << c.path;
        EXPECT_EQ(error.m_strFileName, c.path);
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST(FileWrapper, ReadWriteSeekOnARealFile)
{
    ScratchFolder folder;
    const auto path = folder.path() / "file.bin";
    ScopedCapturingLog log;
    {
        CFileWrapper file;
        ASSERT_TRUE(
            file.File().Open(path.string().c_str(), CFile::modeCreate | CFile::modeReadWrite));
        EXPECT_EQ(file.Write("0123456789", 10), 10u);
        EXPECT_EQ(file.GetLength(), 10);
        EXPECT_EQ(file.SeekToEnd(), 10);
        EXPECT_TRUE(file.IsEOF());
        file.SeekToBegin();
        EXPECT_EQ(file.Skip(4), 4);
        char out[8] = {};
        // From position 4 of 10 bytes only 10 - 4 = 6 remain, so 6 of the 8 requested bytes come
        // back.
        EXPECT_EQ(file.Read(out, 8), 6u); // short only at the end
        EXPECT_EQ(std::string(out, 6), "456789");
        // Origin 2 counts from the end: 10 - 3 = 7. Origin 1 on the next line counts from the
        // current position.
        EXPECT_EQ(file.Seek(-3, 2), 7);
        // A seek before the start fails and reports the position.
        EXPECT_EQ(file.Seek(-100, 1), 7);
        EXPECT_EQ(file.GetPosition(), 7);
        // Truncating to 5 is what makes the file read back as "01234" once it is closed.
        EXPECT_TRUE(file.SetLength(5));
        EXPECT_EQ(file.GetLength(), 5);
        EXPECT_EQ(file.GetFilePath(), path.string());
        file.Close();
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(ReadAll(path), "01234");
    EXPECT_TRUE(log->Lines().empty());
}

TEST(FileWrapper, WriteReportsZeroAndReadThrows)
{
    ScratchFolder folder;
    const auto path = folder.path() / "file.bin";
    std::ofstream(path.string()) << "abc";

    CFileWrapper readOnly;
    ASSERT_TRUE(readOnly.File().Open(path.string().c_str(), CFile::modeRead));
    // A write on a file opened for reading returns 0 and does not throw.
    EXPECT_EQ(readOnly.Write("xyz", 3), 0u);

    CFileWrapper writeOnly;
    // modeNoTruncate keeps "abc", so the final read-back shows that the failed read changed
    // nothing.
    ASSERT_TRUE(writeOnly.File().Open(path.string().c_str(), CFile::modeWrite | CFile::modeCreate |
                                                                 CFile::modeNoTruncate));
    char out[3];
    try {
        writeOnly.Read(out, 3);
        FAIL() << "no exception";
    } catch (const CFileException& error) {
        EXPECT_EQ(error.m_cause, CFileException::invalidFile);
    }
    writeOnly.Close();
    EXPECT_EQ(ReadAll(path), "abc");
}
