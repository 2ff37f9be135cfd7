#pragma once
#include <cstddef>
#include <optional>
#include <string>

namespace ZipArchive {

// Bytes moved per read or write by Extract and Compress.
inline constexpr std::size_t STREAM_BUFFER_SIZE = 4 * 1024 * 1024;

// The entry name as a relative path with '/' separators ('\' written by Windows tools is a
// separator too), or nothing when it is absolute, names a drive or root, or climbs out of
// its folder with "..".
std::optional<std::string> RelativeEntryPath(const std::string& name);

} // namespace ZipArchive
