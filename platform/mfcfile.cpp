/*
 * Implements CFile over a raw descriptor, together with CFileException: each system error goes
 * through CauseFromErrno into a cause and is thrown with the path the file was opened with, while
 * Open reports failure by its return value instead.
 */
#include "platform/mfcfile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CFileException::CFileException(int cause, int osError, std::string fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)),
      m_What("file exception " + std::to_string(cause) + " (" + std::strerror(osError) + ") '" +
             m_strFileName + "'")
{
}

int CFileException::CauseFromErrno(int error, bool seeking)
{
    switch (error) {
    case 0:
        return none;
    case ENOENT:
        return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return badPath;
    case EINVAL:
        // An invalid argument means a bad offset or origin when seeking, otherwise a bad name or
        // flags.
        return seeking ? badSeek : badPath;
    case EMFILE:
    case ENFILE:
        return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return accessDenied;
    case EBADF:
        return invalidFile;
    case ESPIPE:
    case EOVERFLOW:
        return badSeek;
    case EIO:
        return hardIO;
    case ETXTBSY:
    case EBUSY:
        return sharingViolation;
    case EAGAIN:
        return lockViolation;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return diskFull;
    default:
        return genericException;
    }
}

CFile::~CFile()
{
    Abort();
}

bool CFile::Open(const char* fileName, unsigned openFlags, CFileException* error)
{
    auto fail = [&](int err) {
        if (error) {
            *error =
                CFileException(CFileException::CauseFromErrno(err), err, fileName ? fileName : "");
        }
        return false;
    };
    // Any handle already open is closed first, so a CFile can be reopened.
    Abort();
    if (!fileName) {
        return fail(EINVAL);
    }
    int flags = O_CLOEXEC;
    // Only the two low bits choose the access; 0 and the unused value 3 both open read-only.
    switch (openFlags & 0x3) {
    case modeWrite:
        flags |= O_WRONLY;
        break;
    case modeReadWrite:
        flags |= O_RDWR;
        break;
    default:
        flags |= O_RDONLY;
        break;
    }
    // Without modeCreate a missing file fails; with it the file is truncated unless modeNoTruncate
    // is also given.
    if (openFlags & modeCreate) {
        flags |= O_CREAT;
        if (!(openFlags & modeNoTruncate)) {
            flags |= O_TRUNC;
        }
    }
    int fd;
    do {
        // 0666 is narrowed by the process umask.
        fd = ::open(fileName, flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(errno);
    }
    struct stat st;
    // open accepts a folder read-only, so folders are refused here as EISDIR, which maps to
    // accessDenied.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return fail(err);
    }
    m_Fd = fd;
    m_FilePath = fileName;
    return true;
}

void CFile::Close()
{
    if (m_Fd < 0) {
        return;
    }
    const int fd = m_Fd;
    // The descriptor is forgotten before close, so even a Close that throws leaves the object
    // closed; EINTR is not reported, since Linux releases the descriptor anyway.
    m_Fd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        Throw(errno);
    }
}

void CFile::Abort()
{
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

std::uint32_t CFile::Read(void* buffer, std::uint32_t count)
{
    auto* out = static_cast<char*>(buffer);
    std::uint32_t done = 0;
    // Loops over short reads and EINTR; a zero-byte read is end of file, so fewer than count bytes
    // come back only there.
    while (done < count) {
        const ssize_t n = ::read(m_Fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Throw(errno);
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::uint32_t>(n);
    }
    return done;
}

void CFile::Write(const void* data, std::uint32_t count)
{
    const auto* in = static_cast<const char*>(data);
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(m_Fd, in + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Throw(errno);
        }
        // A write that makes no progress would loop forever, so it is reported as a full disk.
        if (n == 0) {
            Throw(ENOSPC);
        }
        done += static_cast<std::uint32_t>(n);
    }
}

std::int64_t CFile::Seek(std::int64_t offset, int from)
{
    int whence;
    switch (from) {
    case begin:
        whence = SEEK_SET;
        break;
    case current:
        whence = SEEK_CUR;
        break;
    case end:
        whence = SEEK_END;
        break;
    default:
        // Throw never returns, so whence is always set when lseek runs.
        Throw(EINVAL, true);
    }
    const off_t pos = ::lseek(m_Fd, static_cast<off_t>(offset), whence);
    if (pos < 0) {
        Throw(errno, true);
    }
    return pos;
}

std::int64_t CFile::GetPosition() const
{
    const off_t pos = ::lseek(m_Fd, 0, SEEK_CUR);
    if (pos < 0) {
        Throw(errno, true);
    }
    return pos;
}

std::int64_t CFile::GetLength() const
{
    struct stat st;
    if (::fstat(m_Fd, &st) != 0) {
        Throw(errno);
    }
    return st.st_size;
}

void CFile::SetLength(std::int64_t newLength)
{
    if (newLength < 0) {
        Throw(EINVAL);
    }
    if (::ftruncate(m_Fd, static_cast<off_t>(newLength)) != 0) {
        Throw(errno);
    }
}

void CFile::Throw(int error, bool seeking) const
{
    throw CFileException(CFileException::CauseFromErrno(error, seeking), error, m_FilePath);
}
