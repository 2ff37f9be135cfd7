/*
 * Rewrites '\' to '/' and refuses names with a leading '/', a letter-colon drive prefix or any
 * ".." segment, so that the archive is packed and unpacked by one rule.
 */
#include "common/zip/zipentryname.h"

#include <algorithm>
#include <cctype>

namespace ZipArchive {

std::optional<std::string> RelativeEntryPath(const std::string& name)
{
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!path.empty() && path.front() == '/') {
        return std::nullopt;
    }
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        return std::nullopt;
    }
    std::size_t start = 0;
    // Checks every segment, including the empty one after a trailing '/'; for "a/.." the second
    // segment matches and the name is refused.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0) {
            return std::nullopt;
        }
        start = end + 1;
    }
    return path;
}

} // namespace ZipArchive
