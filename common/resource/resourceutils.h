#pragma once
// Writer of model resource files: a count N, an index of N records {id, offset, size} and the
// entries back to back, all unsigned 32-bit little-endian, the index and each entry scrambled
// with CEncryptTransform. The reader is CMyMemoryFile::OpenResource.
#include <cstdint>
#include <string>
#include <vector>

namespace ResourceUtils {

// Writes a new container at `path` whose entry i is the content of fileNames[i] under ids[i];
// a non-empty `text` is appended to entry 0. No file names: nothing is created. Every failure
// is thrown as CHVException; a partly written file stays on disk.
void CreateResourceFile(const char* path, const std::vector<std::uint32_t>& ids,
                        const std::vector<std::string>& fileNames, std::string text);

} // namespace ResourceUtils
