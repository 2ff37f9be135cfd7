#include "platform/entry_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/unique_fd.h"

namespace hv::platform {
namespace {

// Deeper trees are left alone and reported: each level holds a descriptor.
constexpr int kMaxDepth = 32;

bool Failed(const std::string& path, int error, std::string& reason)
{
    reason = "'" + path + "' cannot be removed: " + std::strerror(error);
    return false;
}

// The names in the open folder, read in full before any of them is removed.
bool ReadNames(int folder, std::vector<std::string>& names)
{
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return false;
    }
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        ::close(copy);
        return false;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    const bool complete = errno == 0;
    ::closedir(listing);
    return complete;
}

bool RemoveAt(int folder, const std::string& name, const std::string& path, int depth,
              std::string& reason)
{
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) {
        return true;
    }
    if (errno != EISDIR) {
        return Failed(path, errno, reason);
    }
    if (depth >= kMaxDepth) {
        return Failed(path, ELOOP, reason);
    }
    {
        const UniqueFd inner(
            ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner) {
            return Failed(path, errno, reason);
        }
        std::vector<std::string> names;
        if (!ReadNames(inner.get(), names)) {
            return Failed(path, errno, reason);
        }
        for (const std::string& entry : names) {
            if (!RemoveAt(inner.get(), entry, path + "/" + entry, depth + 1, reason)) {
                return false;
            }
        }
    }
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
        return true;
    }
    return Failed(path, errno, reason);
}

} // namespace

bool RemoveEntryAt(int folder, const std::string& name, std::string& reason)
{
    return RemoveAt(folder, name, name, 0, reason);
}

} // namespace hv::platform
