#pragma once
// Packing files into a new zip archive and unpacking a whole archive into a folder. Archives
// are written deflated (level 9) with zip64 records and read with full zip64 support; data
// moves through one fixed buffer, so memory does not grow with the archive.
#include <optional>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "common/zip/ziparchiveexception.h"

namespace ZipArchive {

// Unpacks every file entry of `archive` below the existing `folder`, creating sub-folders as
// needed. Entries whose names would leave `folder` are refused. Throws ZipArchiveException;
// file-system errors other than a missing file pass as boost::filesystem::filesystem_error.
void Extract(const boost::filesystem::path& archive, const boost::filesystem::path& folder);

// Creates the new archive `archive` holding `files` in their order, each named by its path
// relative to `baseFolder` when one is given, else by its path as given. Throws
// ZipArchiveException; file-system errors pass as boost::filesystem::filesystem_error.
void Compress(const boost::filesystem::path& archive,
              const std::vector<boost::filesystem::path>& files,
              const std::optional<boost::filesystem::path>& baseFolder = std::nullopt);

} // namespace ZipArchive
