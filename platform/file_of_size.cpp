/*
 * Creates or truncates a file and gives it a length, reserving blocks where the file system can.
 */
#include "platform/file_of_size.h"

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace hv::platform {

FileOfSizeResult MakeFileOfSize(const boost::filesystem::path& path, std::uint64_t size)
{
    using Step = FileOfSizeResult::Step;
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) {
        return {Step::Create, errno};
    }
    // The size is checked only after opening, so an existing file is already truncated when EFBIG
    // is returned.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return {Step::Resize, EFBIG};
    }
    if (size == 0) {
        return {};
    }
    const auto length = static_cast<off_t>(size);
    if (::fallocate(fd.get(), 0, 0, length) == 0) {
        return {};
    }
    const int error = errno;
    // Only missing fallocate support leads to ftruncate, which sets the length without reserving
    // blocks.
    if (error != EOPNOTSUPP && error != ENOSYS) {
        return {Step::Resize, error};
    }
    if (::ftruncate(fd.get(), length) != 0) {
        return {Step::Resize, errno};
    }
    return {};
}

} // namespace hv::platform
