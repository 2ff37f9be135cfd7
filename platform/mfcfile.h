#pragma once
// A small POSIX file class with the interface the file wrapper expects of a Windows-style file
// object: narrow (UTF-8) names, 64-bit positions, failures thrown as CFileException by value.
#include <cstdint>
#include <exception>
#include <string>

class CFileException : public std::exception
{
public:
    // Failure causes. errno values map to them as follows:
    //   ENOENT -> fileNotFound; ENOTDIR, ENAMETOOLONG, ELOOP, EINVAL (open) -> badPath;
    //   EMFILE, ENFILE -> tooManyOpenFiles; EACCES, EPERM, EROFS, EISDIR -> accessDenied;
    //   EBADF -> invalidFile; ESPIPE, EINVAL (seek), EOVERFLOW -> badSeek; EIO -> hardIO;
    //   ETXTBSY, EBUSY -> sharingViolation; EAGAIN, EWOULDBLOCK -> lockViolation;
    //   ENOSPC, EDQUOT, EFBIG -> diskFull; anything else -> genericException.
    enum Cause
    {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14
    };

    CFileException() = default;
    CFileException(int cause, int osError, std::string fileName);

    // The cause for an errno value; `seeking` selects the mapping of EINVAL.
    static int CauseFromErrno(int error, bool seeking = false);

    const char* what() const noexcept override { return m_What.c_str(); }

    int m_cause = none;
    int m_lOsError = 0; // the errno value
    std::string m_strFileName;

private:
    std::string m_What = "file exception";
};

class CFile
{
public:
    enum OpenFlags : unsigned
    {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000
    };
    enum SeekPosition
    {
        begin = 0,
        current = 1,
        end = 2
    };

    CFile() = default;
    // Closes a handle that is still open, ignoring errors.
    ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens `fileName`. Share modes are accepted but not enforced (Linux has no mandatory
    // share modes); text and binary modes are the same; handles are never inherited. Folders
    // are refused (accessDenied). On failure returns false and fills `error` when given.
    bool Open(const char* fileName, unsigned openFlags, CFileException* error = nullptr);
    // Closes the handle; throws when the system reports an error (the handle is gone anyway).
    // Does nothing when no handle is open.
    void Close();
    // Closes without throwing.
    void Abort();

    // Reads up to `count` bytes; fewer only at the end of the file.
    std::uint32_t Read(void* buffer, std::uint32_t count);
    // Writes all `count` bytes or throws.
    void Write(const void* data, std::uint32_t count);
    // Moves the position; a position before the start throws badSeek.
    std::int64_t Seek(std::int64_t offset, int from);
    void SeekToBegin() { Seek(0, begin); }
    std::int64_t SeekToEnd() { return Seek(0, end); }
    std::int64_t GetPosition() const;
    std::int64_t GetLength() const;
    void SetLength(std::int64_t newLength);

    // The name the file was opened with.
    std::string GetFilePath() const { return m_FilePath; }
    bool IsOpen() const { return m_Fd >= 0; }

private:
    [[noreturn]] void Throw(int error, bool seeking = false) const;

    int m_Fd = -1;
    std::string m_FilePath;
};
