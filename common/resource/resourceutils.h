#pragma once
// Writes model resource files such as "metadata.mrf". Layout: a count N, then an index of N
// records {id, offset, size}, then the entries back to back; every number is an unsigned
// 32-bit little-endian value. The index and each entry are scrambled with CEncryptTransform,
// so a resource file cannot be edited as plain text. CMyMemoryFile::OpenResource reads them.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace ResourceUtils {

// Writes a new container at `path` whose entry i is the content of fileNames[i] under ids[i];
// a non-empty `text` is appended to entry 0. No file names: nothing is created. Every failure
// is thrown as CHVException; a partly written file stays on disk.
void CreateResourceFile(const char* path, const std::vector<std::uint32_t>& ids,
                        const std::vector<std::string>& fileNames, std::string text);

// Writes a new container at `path` whose only entry, id 0, is `text`: a model's XML document
// as "metadata.mrf" holds it. The text passes through a file beside `path` that is removed
// again. Every failure is thrown as CHVException.
void CreateTextResourceFile(const boost::filesystem::path& path, const std::string& text);

} // namespace ResourceUtils
