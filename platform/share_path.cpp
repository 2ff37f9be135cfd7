/*
 * Maps Windows share addresses to local paths below the share root, and reports file and folder
 * status as Windows error numbers. MapSharePath turns "\\host\share\rest" into
 * ShareRoot()/host/share/rest and passes any other path through unchanged. MappedStatus maps the
 * path and reads its status. GetFileStatus and GetFolderStatus then check the entry's type.
 * ClassifyMissing splits a missing path into file-not-found or path-not-found by looking at its
 * parent folder.
 */
#include "platform/share_path.h"

#include <cerrno>
#include <cstdlib>

#include <boost/filesystem/operations.hpp>

namespace hv::platform {

namespace fs = boost::filesystem;

namespace {

class CWindowsErrorCategory : public std::error_category
{
public:
    const char* name() const noexcept override { return "windows"; }
    // A number outside the four named ones gives "Windows error <n>", so any int still has a
    // message.
    std::string message(int error) const override
    {
        switch (error) {
        case kErrorFileNotFound:
            return "The system cannot find the file specified.";
        case kErrorPathNotFound:
            return "The system cannot find the path specified.";
        case kErrorBadPathname:
            return "The specified path is invalid.";
        case kErrorRequestAborted:
            return "The request was aborted.";
        default:
            return "Windows error " + std::to_string(error);
        }
    }
};

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

const std::error_category& WindowsErrorCategory()
{
    static const CWindowsErrorCategory category;
    return category;
}

std::error_code MakeWindowsError(WindowsFileError error)
{
    return {static_cast<int>(error), WindowsErrorCategory()};
}

fs::path ShareRoot()
{
    const char* root = std::getenv("HV_SHARE_ROOT");
    // An unset HV_SHARE_ROOT and an empty one both give the default.
    return (root && *root) ? fs::path(root) : fs::path("/mnt/shares");
}

bool IsShareAddress(const std::string& path)
{
    return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

std::error_code MapSharePath(const std::string& path, fs::path& mapped)
{
    // An embedded NUL would end the path early at the system call, so it is refused before any
    // mapping.
    if (path.find('\0') != std::string::npos) {
        return MakeWindowsError(kErrorBadPathname);
    }
    if (!IsShareAddress(path)) {
        mapped = path;
        return {};
    }
    fs::path result = ShareRoot();
    bool hasHost = false;
    std::size_t start = 2;
    // The "<=" lets a trailing separator give one last empty component. Example: "\\h\s\" gives
    // "h", "s", "" and maps to <root>/h/s. "\\" gives an empty first component and so
    // kErrorBadPathname.
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        const std::string component = path.substr(start, end - start);
        if (component == "." || component == "..") {
            return MakeWindowsError(kErrorBadPathname);
        }
        // Empty components after the host, from doubled or trailing separators, add nothing to the
        // path.
        if (!component.empty()) {
            result /= component;
            hasHost = true;
        } else if (!hasHost) {
            // "\\\host": the host name must follow the two backslashes.
            return MakeWindowsError(kErrorBadPathname);
        }
        start = end + 1;
    }
    if (!hasHost) {
        return MakeWindowsError(kErrorBadPathname);
    }
    mapped = std::move(result);
    return {};
}

std::error_code ClassifyMissing(const fs::path& mapped, std::error_code error)
{
    if (error == std::errc::not_a_directory) {
        return MakeWindowsError(kErrorPathNotFound);
    }
    if (error != std::errc::no_such_file_or_directory) {
        return error;
    }
    boost::system::error_code parentError;
    const fs::path parent = mapped.parent_path();
    // An empty parent counts as an existing folder. Example: a missing /mnt/shares/h/s/a.txt gives
    // kErrorFileNotFound when /mnt/shares/h/s is a folder, and kErrorPathNotFound when it is not.
    const bool parentIsFolder = parent.empty() || fs::is_directory(parent, parentError);
    return MakeWindowsError(parentIsFolder ? kErrorFileNotFound : kErrorPathNotFound);
}

namespace {

// Status of the mapped path: its type, or the classified error.
std::error_code MappedStatus(const std::string& path, fs::path& mapped, fs::file_status& status)
{
    if (const std::error_code error = MapSharePath(path, mapped)) {
        return error;
    }
    boost::system::error_code error;
    status = fs::status(mapped, error);
    // When the status says not found but carries no error number, ENOENT is assumed, so
    // ClassifyMissing still treats the path as missing.
    if (status.type() == fs::file_not_found) {
        return ClassifyMissing(mapped,
                               std::make_error_code(error ? static_cast<std::errc>(error.value())
                                                          : std::errc::no_such_file_or_directory));
    }
    if (error) {
        return std::error_code(error.value(), std::generic_category());
    }
    return {};
}

} // namespace

std::error_code GetFileStatus(const std::string& path, std::uint64_t& size)
{
    fs::path mapped;
    fs::file_status status;
    if (const std::error_code error = MappedStatus(path, mapped, status)) {
        return error;
    }
    if (!fs::is_regular_file(status)) {
        // A folder or any other non-regular entry at the path is reported as a missing file.
        return MakeWindowsError(kErrorFileNotFound);
    }
    boost::system::error_code error;
    size = fs::file_size(mapped, error);
    if (error) {
        // The size is read by a second system call, so a failure here, such as the file going away
        // after the status, is classified again.
        return ClassifyMissing(mapped, std::error_code(error.value(), std::generic_category()));
    }
    return {};
}

std::error_code GetFolderStatus(const std::string& path)
{
    fs::path mapped;
    fs::file_status status;
    if (const std::error_code error = MappedStatus(path, mapped, status)) {
        return error;
    }
    // An existing entry that is not a folder counts as a missing path.
    return fs::is_directory(status) ? std::error_code() : MakeWindowsError(kErrorPathNotFound);
}

} // namespace hv::platform
