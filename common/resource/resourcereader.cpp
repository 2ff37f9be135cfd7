/*
 * Loads one entry of a model resource file into the memory file's buffer. OpenResource reads the
 * count, bounds and reads the index, and unscrambles it with the given transform. It then finds
 * the first record with the wanted id and reads that entry, unscrambling it with the same
 * transform. Every failure returns 0; success returns the entry's size.
 */
#include <cstdlib>
#include <exception>
#include <limits>
#include <vector>

#include "common/file/mymemoryfile.h"
#include "common/logging/logger.h"
#include "common/resource/inplacebuffertransform.h"
#include "common/resource/resourcecodec.h"
#include "platform/mfcfile.h"

using namespace ResourceUtils;

// The container comes from remote servers: every count, offset and size of its header is
// checked against the file's length before anything is allocated for it.
std::int32_t CMyMemoryFile::OpenResource(const char* path, std::uint32_t id,
                                         IInPlaceBufferTransform* transform)
{
    Close();
    CFile in;
    if (!path || !in.Open(path, CFile::modeRead | CFile::typeBinary)) {
        return 0;
    }
    IndexRecord entry;
    try {
        std::uint8_t countField[4];
        if (in.Read(countField, sizeof countField) != sizeof countField) {
            return 0;
        }
        const std::uint32_t count = ReadLE32(countField);
        if (count == 0) {
            return 0;
        }
        const std::int64_t fileLength = in.GetLength();
        // Computed in 64 bits: a count of 0xFFFFFFFF gives 51539607540 bytes, which cannot wrap
        // and is then refused by the length and 32-bit checks.
        const std::uint64_t indexSize = std::uint64_t{IndexRecordSize} * count;
        const std::uint64_t indexEnd = 4 + indexSize;
        std::vector<std::uint8_t> index;
        if (indexEnd <= static_cast<std::uint64_t>(fileLength) &&
            indexSize <= std::numeric_limits<std::uint32_t>::max()) {
            index.resize(static_cast<std::size_t>(indexSize));
            if (in.Read(index.data(), static_cast<std::uint32_t>(indexSize)) != indexSize) {
                index.clear();
            }
        }
        if (index.empty()) {
            LoggerHandle logger = GetLogger("serviceLogger");
            LogFormat(logger, LogLevel::Error, "Error reading file with ID %d: %s",
                      static_cast<int>(id), path);
            ReleaseLogger(logger);
            return 0;
        }
        if (transform) {
            // The index is unscrambled as one block, matching the writer, which scrambles its
            // finished index at once; records read before this would hold scrambled fields.
            transform->Transform(index.data(), static_cast<std::uint32_t>(indexSize));
        }

        bool found = false;
        for (std::uint32_t i = 0; i < count && !found; ++i) {
            entry = ReadIndexRecord(index.data() + std::size_t{i} * IndexRecordSize);
            // Stops at the first matching record, so with duplicate ids only the earliest counts.
            found = entry.id == id;
        }
        if (!found || entry.offset == 0 || entry.size == 0) {
            return 0;
        }
        // The entry must start after the index and end inside the file, and its size must fit the
        // int32 return value.
        if (entry.offset < indexEnd ||
            std::uint64_t{entry.offset} + entry.size > static_cast<std::uint64_t>(fileLength) ||
            entry.size > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
            return 0;
        }
        // Releases the index before the entry buffer is allocated.
        index = {};

        auto* buffer = static_cast<std::uint8_t*>(std::malloc(entry.size));
        if (!buffer) {
            return 0;
        }
        m_Buffer = buffer;
        if (in.Seek(entry.offset, CFile::begin) != entry.offset ||
            in.Read(m_Buffer, entry.size) != entry.size) {
            Close();
            return 0;
        }
    } catch (const std::exception&) {
        Close();
        return 0;
    }
    in.Abort();
    // The length is set only after every read has succeeded.
    m_Length = entry.size;
    if (transform) {
        transform->Transform(m_Buffer, entry.size);
    }
    return static_cast<std::int32_t>(entry.size);
}
