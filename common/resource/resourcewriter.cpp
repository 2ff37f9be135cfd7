/*
 * Builds model resource files in one pass. CreateResourceFile checks its input, then writes the
 * count and a zero-filled index that reserves space. It loads, scrambles and appends each source
 * file while filling the index records in memory. Only at the end is the index scrambled as one
 * block and written over the reserved space. CreateTextResourceFile writes its text to a temporary
 * file and passes it through the same path as entry 0.
 */
#include <cstddef>
#include <fstream>
#include <limits>
#include <new>

#include <boost/filesystem/operations.hpp>

#include "common/file/mymemoryfile.h"
#include "common/logging/assertion.h"
#include "common/resource/inplacebuffertransform.h"
#include "common/resource/resourcecodec.h"
#include "common/resource/resourceutils.h"
#include "common/system/formatstring.h"
#include "common/system/hvexception.h"
#include "common/system/removedfile.h"
#include "platform/mfcfile.h"

namespace ResourceUtils {

namespace {

// Largest offset or end position that a 32-bit index field can hold.
constexpr std::uint64_t MaxOffset = std::numeric_limits<std::uint32_t>::max();

[[noreturn]] void Fail(const std::string& message)
{
    throw CHVException(message.c_str());
}

// Turns a CFileException from seeking or writing into CHVException with the given message; other
// exceptions pass through.
void WriteAt(CFile& out, std::int64_t position, const void* data, std::uint32_t count,
             const std::string& message)
{
    try {
        out.Seek(position, CFile::begin);
        out.Write(data, count);
    } catch (const CFileException&) {
        Fail(message);
    }
}

} // namespace

void CreateResourceFile(const char* path, const std::vector<std::uint32_t>& ids,
                        const std::vector<std::string>& fileNames, std::string text)
{
    if (!path) {
        boost::assertion_failed("FALSE", BOOST_CURRENT_FUNCTION, __FILE__, __LINE__);
        Fail("no input file given");
    }
    const std::size_t count = fileNames.size();
    if (count == 0) {
        // Returns before opening, so no empty container is created.
        return;
    }
    if (ids.size() < count) {
        Fail("Missing resource IDs!");
    }
    // Pairwise check: the reader returns the first record with a matching id, so a duplicate could
    // never be reached.
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) {
            if (ids[i] == ids[j]) {
                Fail("Duplicate resource IDs!");
            }
        }
    }
    const std::uint64_t indexSize = std::uint64_t{IndexRecordSize} * count;
    // Also ensures the casts of count and indexSize below do not truncate.
    if (count > MaxOffset || 4 + indexSize > MaxOffset) {
        Fail(FormatString("Cannot write to model resource file '%s'!", path));
    }

    CFile out;
    if (!out.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary)) {
        Fail(FormatString("Cannot open resource file '%s'!", path));
    }
    std::uint8_t countField[4];
    WriteLE32(countField, static_cast<std::uint32_t>(count));
    WriteAt(out, 0, countField, sizeof countField,
            FormatString("Cannot write to model resource file '%s'!", path));

    std::vector<std::uint8_t> index;
    try {
        index.assign(static_cast<std::size_t>(indexSize), 0);
    } catch (const std::bad_alloc&) {
        Fail("Could not allocate header");
    }
    // The zeros only hold the place; the real records are written over them at the end.
    WriteAt(out, 4, index.data(), static_cast<std::uint32_t>(indexSize),
            FormatString("Cannot write to model resource file '%s'!", path));

    // Example: three files give a 36-byte index, so entry 0 starts at offset 40.
    std::uint64_t offset = 4 + indexSize;
    for (std::size_t i = 0; i < count; ++i) {
        // Refuse a source that cannot fit before loading it into memory.
        boost::system::error_code error;
        // Only a size that could be found is checked here; a missing file is reported by the Open
        // below.
        const std::uint64_t sourceSize = boost::filesystem::file_size(fileNames[i], error);
        if (!error && offset + sourceSize > MaxOffset) {
            Fail("Cannot write to model resource file!");
        }
        CMyMemoryFile entry;
        if (!entry.Open(fileNames[i].c_str())) {
            Fail(FormatString("Cannot open a model file\n%s", fileNames[i].c_str()));
        }
        // The text enlarges entry 0, so the size read next and stored in the index includes it.
        if (i == 0 && !text.empty()) {
            entry.SeekToEnd();
            if (text.size() > std::numeric_limits<std::uint32_t>::max() ||
                entry.Write(text.data(), static_cast<std::uint32_t>(text.size())) < text.size()) {
                Fail("Cannot add a string at the end of the resource file!");
            }
        }
        const std::uint64_t size = static_cast<std::uint64_t>(entry.GetLength());
        // Offsets and sizes are 32-bit: refuse an entry that would not fit them.
        if (offset + size > MaxOffset) {
            Fail("Cannot write to model resource file!");
        }
        // Scrambled in the memory file's buffer before writing, so the entry's bytes reach disk
        // only in scrambled form.
        CEncryptTransform().Transform(entry.GetBuffer(), static_cast<std::uint32_t>(size));
        WriteAt(out, static_cast<std::int64_t>(offset), entry.GetBuffer(),
                static_cast<std::uint32_t>(size), "Cannot write to model resource file!");
        entry.Close();
        // Records stay plain in memory until all are written, because the index is scrambled as a
        // whole.
        WriteIndexRecord(
            index.data() + i * IndexRecordSize,
            {ids[i], static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)});
        offset += size;
    }

    CEncryptTransform().Transform(index.data(), static_cast<std::uint32_t>(indexSize));
    WriteAt(out, 4, index.data(), static_cast<std::uint32_t>(indexSize),
            "Cannot write to model resource file!");
    try {
        // Closing can fail while flushing, so its error is reported like a failed write.
        out.Close();
    } catch (const CFileException&) {
        Fail("Cannot write to model resource file!");
    }
}

void CreateTextResourceFile(const boost::filesystem::path& path, const std::string& text)
{
    // Each % in the pattern becomes a random hex digit, which keeps the temporary name unique
    // beside path.
    const CRemovedFile source(path.parent_path() /
                              boost::filesystem::unique_path("text-%%%%-%%%%.part"));
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // closed before CreateResourceFile reads it.
    std::ofstream(source.path().string(), std::ios::binary | std::ios::trunc) << text;
    // The empty text keeps entry 0 exactly the written file.
    CreateResourceFile(path.c_str(), {0}, {source.path().string()}, "");
}

} // namespace ResourceUtils
