#pragma once
// Windows share addresses. An address "\\host\share\rest" keeps that form everywhere (matching,
// saved jobs, logs) and is mapped only at the file-system call to <share root>/host/share/rest,
// where the share root is $HV_SHARE_ROOT, default /mnt/shares (where SMB shares are mounted).
#include <cstdint>
#include <string>
#include <system_error>

#include <boost/filesystem/path.hpp>

namespace hv::platform {

// Windows error numbers that callers tell apart, in the category WindowsErrorCategory().
enum WindowsFileError : int
{
    kErrorFileNotFound = 2,  // the folder exists, the file does not
    kErrorPathNotFound = 3,  // a folder on the way is missing
    kErrorBadPathname = 161, // an address that would leave its share, or no host
    kErrorRequestAborted = 1235,
};

// Category "windows" of the numbers above; other failures keep the system category (errno).
const std::error_category& WindowsErrorCategory();
std::error_code MakeWindowsError(WindowsFileError error);

// The share root, read per call.
boost::filesystem::path ShareRoot();

// True when the path begins with two backslashes.
bool IsShareAddress(const std::string& path);

// The file-system path of a share address; any other path is returned as it is. Both '\' and
// '/' separate components. An address without a host, or with a "." or ".." component, or
// with a NUL, gives kErrorBadPathname: nothing may leave the share it names.
std::error_code MapSharePath(const std::string& path, boost::filesystem::path& mapped);

// Status of a regular file at a share address or local path: no error and its size, or
// kErrorFileNotFound / kErrorPathNotFound as Windows reports them, kErrorBadPathname, or the
// system error. A folder at the path is reported as not found.
std::error_code GetFileStatus(const std::string& path, std::uint64_t& size);

// Folder at a share address or local path: no error when it is an existing folder, otherwise
// as GetFileStatus.
std::error_code GetFolderStatus(const std::string& path);

// kErrorFileNotFound or kErrorPathNotFound for a path that the system reported missing
// (ENOENT, ENOTDIR); any other error is returned unchanged.
std::error_code ClassifyMissing(const boost::filesystem::path& mapped, std::error_code error);

} // namespace hv::platform
