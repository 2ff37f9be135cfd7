#pragma once
// The package archive "archive.zip": Compress packs a package's files for upload and Extract
// unpacks a downloaded one. Writing uses minizip (deflate level 9, or stored for a file that
// deflating does not make smaller; zip64 records on every entry, so entries and offsets past 4 GiB
// need no special case); reading uses libzip, whose zip64 support works on 64-bit Linux. Names are
// stored as '/'-separated relative paths in UTF-8 and flagged as such. Data moves through a few
// fixed buffers (at most 4 MiB in all per call; Compress hands its writes to a thread of their
// own), so memory stays the same whatever the size of a map file.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "common/zip/ziparchiveexception.h"

namespace ZipArchive {

// Unpacks every file entry of `archive` below the existing `folder`, creating sub-folders as
// needed. Entries whose names would leave `folder` are refused. Throws ZipArchiveException;
// file-system errors other than a missing file pass as boost::filesystem::filesystem_error.
void Extract(const boost::filesystem::path& archive, const boost::filesystem::path& folder);

// The number of bytes that Extract writes for `archive`: the sum of the uncompressed sizes its
// entries declare (Extract never writes more than an entry declares). Throws
// ZipArchiveException.
std::uint64_t UncompressedSize(const boost::filesystem::path& archive);

// Asked before each block of data is packed: may hold the packing (for a pause) by not
// returning; false ends it.
using PackingGate = std::function<bool()>;

// Creates the new archive `archive` holding `files` in their order, each named by its path
// relative to `baseFolder` when one is given, else by its path as given. Throws
// ZipArchiveException, ZipStoppedException when `gate` ended the packing (the archive is left
// partial); file-system errors pass as boost::filesystem::filesystem_error.
void Compress(const boost::filesystem::path& archive,
              const std::vector<boost::filesystem::path>& files,
              const std::optional<boost::filesystem::path>& baseFolder = std::nullopt,
              const PackingGate& gate = {});

} // namespace ZipArchive
