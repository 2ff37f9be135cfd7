/*
 * Copies a file in 1 MiB chunks with pread and pwrite at one offset, which starts at zero or, for
 * a restartable copy, at the target's length. The source is opened, and refused if it is a folder,
 * before the target is opened or created and checked. The cancel flag is read before each chunk,
 * and the routine is asked before the first chunk and after each one. Read, write and abort exits
 * flush and close the target through Finish.
 */
#include "platform/copy_with_progress.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/share_path.h"
#include "platform/unique_fd.h"

namespace hv::platform {

namespace {

namespace fs = boost::filesystem;

std::error_code LastError()
{
    return {errno, std::generic_category()};
}

// Opens `path` (share address or local path); a missing file or folder is told apart.
std::error_code Open(const std::string& path, int flags, UniqueFd& fd)
{
    fs::path mapped;
    if (const std::error_code error = MapSharePath(path, mapped)) {
        return error;
    }
    // O_CLOEXEC keeps the descriptor out of programs started with exec, and a created file gets
    // 0666 less the umask. The target is not truncated here, so a restartable copy can keep its
    // bytes.
    fd.Reset(::open(mapped.c_str(), flags | O_CLOEXEC, 0666));
    return fd ? std::error_code() : ClassifyMissing(mapped, LastError());
}

std::error_code WriteAll(int fd, const char* data, std::size_t size, std::uint64_t offset)
{
    // pwrite may write fewer bytes than asked, so the rest is written at the advanced offset; for
    // example, a 1 MiB chunk may go out as 600000 and then 448576 bytes. An interrupted call is
    // retried.
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, data, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return LastError();
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return {};
}

// Returns pread's result: 0 at end of file and -1 with errno on failure. A short read is fine
// because the caller advances by what was read.
ssize_t ReadSome(int fd, char* data, std::size_t size, std::uint64_t offset)
{
    ssize_t got;
    do {
        got = ::pread(fd, data, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

// Flushes the target to disk (a failed write on a network file system shows here) and closes it.
std::error_code Finish(UniqueFd& target)
{
    // The fdatasync error is kept and returned even though the descriptor is closed either way.
    const std::error_code error = ::fdatasync(target.get()) == 0 ? std::error_code() : LastError();
    target.Reset();
    return error;
}

// Where the copy starts: the length of a restartable target that is a prefix-sized part of
// the source, else 0 (and the target is emptied).
std::error_code StartOffset(int target, const struct stat& source, bool restartable,
                            std::uint64_t& offset)
{
    struct stat info
    {
    };
    if (::fstat(target, &info) != 0) {
        return LastError();
    }
    if (info.st_dev == source.st_dev && info.st_ino == source.st_ino) {
        // Copying a file onto itself would empty it.
        return std::make_error_code(std::errc::invalid_argument);
    }
    if (!S_ISREG(info.st_mode)) {
        return std::make_error_code(std::errc::invalid_argument);
    }
    offset = 0;
    // Only the length is compared, not the content. A 4 MiB target of a 10 MiB source gives offset
    // 4194304; a 12 MiB target, or any target of a plain copy, is truncated and the copy starts at
    // 0.
    if (restartable && info.st_size <= source.st_size) {
        offset = static_cast<std::uint64_t>(info.st_size);
        return {};
    }
    return ::ftruncate(target, 0) == 0 ? std::error_code() : LastError();
}

} // namespace

std::error_code CopyFileWithProgressRoutine(const std::string& source, const std::string& target,
                                            const CopyProgressRoutine& routine,
                                            const std::atomic<std::int32_t>* cancel, unsigned flags)
{
    UniqueFd in;
    if (const std::error_code error = Open(source, O_RDONLY, in)) {
        return error;
    }
    struct stat sourceInfo
    {
    };
    if (::fstat(in.get(), &sourceInfo) != 0) {
        return LastError();
    }
    if (S_ISDIR(sourceInfo.st_mode)) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    UniqueFd out;
    if (const std::error_code error = Open(target, O_WRONLY | O_CREAT, out)) {
        return error;
    }
    std::uint64_t offset = 0;
    if (const std::error_code error =
            StartOffset(out.get(), sourceInfo, (flags & kCopyRestartable) != 0, offset)) {
        return error;
    }
    // total is fixed from the size at open, while the loop reads until pread returns 0.
    const auto total = static_cast<std::uint64_t>(sourceInfo.st_size);
    // Asks the routine; true when the copy must end.
    auto aborted = [&] {
        if (!routine) {
            return false;
        }
        const CopyProgressAnswer answer = routine(total, offset);
        return answer == CopyProgressAnswer::Cancel || answer == CopyProgressAnswer::Stop;
    };
    auto abort = [&] {
        Finish(out);
        return MakeWindowsError(kErrorRequestAborted);
    };

    if (aborted()) {
        return abort();
    }
    const auto buffer = std::make_unique<char[]>(kCopyChunkSize);
    for (;;) {
        if (cancel && cancel->load() != 0) {
            return abort();
        }
        const ssize_t got = ReadSome(in.get(), buffer.get(), kCopyChunkSize, offset);
        if (got < 0) {
            const std::error_code error = LastError();
            Finish(out);
            return error;
        }
        if (got == 0) {
            break;
        }
        if (const std::error_code error =
                WriteAll(out.get(), buffer.get(), static_cast<std::size_t>(got), offset)) {
            Finish(out);
            return error;
        }
        offset += static_cast<std::uint64_t>(got);
        if (aborted()) {
            return abort();
        }
    }
    return Finish(out);
}

} // namespace hv::platform
