/*
 * Keeps a file's whole content in one malloc'd buffer with separate length, capacity and position.
 * Write grows the buffer through Reallocate, and SetLength resizes it to exactly the new length.
 * Load fills it from any IFile, and Open supplies a disk file to Load through a CFileWrapper.
 * Close returns the object to the empty state that a failed Reallocate or Load also leaves.
 */
#include "common/file/mymemoryfile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/file/filewrapper.h"
#include "common/logging/logger.h"
#include "common/system/systemutils.h"

CMyMemoryFile::~CMyMemoryFile()
{
    std::free(m_Buffer);
}

void CMyMemoryFile::Close()
{
    std::free(m_Buffer);
    m_Buffer = nullptr;
    m_Capacity = 0;
    m_Length = 0;
    m_Position = 0;
    m_Name.clear();
}

std::uint32_t CMyMemoryFile::Read(void* buffer, std::uint32_t count)
{
    // The sum is computed in 64 bits, so a count reaching past the end is refused rather than
    // wrapping; a partial read copies nothing.
    if (count == 0 || !m_Buffer || !buffer || m_Position + count > m_Length) {
        return 0;
    }
    std::memcpy(buffer, m_Buffer + m_Position, count);
    m_Position += count;
    return count;
}

std::uint32_t CMyMemoryFile::Write(const void* data, std::uint32_t count)
{
    if (count == 0) {
        return 0;
    }
    if (!data) {
        return 0;
    }
    const std::int64_t end = m_Position + count;
    if (end > m_Capacity) {
        // Growth example: writing 10 bytes at position 0 with capacity 0 asks for max(100000, 14)
        // = 100000 bytes; writing 60000 asks for max(110000, 84000) = 110000.
        const std::int64_t byCount = count <= 50000 ? 100000 : std::int64_t{count} + 50000;
        const auto byFactor = static_cast<std::int64_t>(static_cast<float>(end) * 1.4f -
                                                        static_cast<float>(m_Position));
        // Grow from the length so that content after the write position is kept.
        if (!Reallocate(m_Length, m_Position + std::max(byCount, byFactor))) {
            return 0;
        }
    }
    std::memcpy(m_Buffer + m_Position, data, count);
    m_Position = end;
    // A write inside the existing content leaves the length as it is; only a write past the end
    // extends it.
    m_Length = std::max(m_Length, m_Position);
    return count;
}

std::int64_t CMyMemoryFile::Seek(std::int64_t offset, int origin)
{
    switch (origin) {
    case 0:
        if (offset >= 0 && offset <= m_Length) {
            m_Position = offset;
        }
        break;
    case 1:
        if (offset >= -m_Position && offset <= m_Length - m_Position) {
            m_Position += offset;
        }
        break;
    case 2:
        if (offset >= 0 && offset <= m_Length) {
            // Example: with length 100, Seek(30, 2) sets the position to 70.
            m_Position = m_Length - offset;
        }
        break;
    default:
        break;
    }
    return m_Position;
}

std::int64_t CMyMemoryFile::SeekToEnd()
{
    m_Position = m_Length;
    return m_Position;
}

bool CMyMemoryFile::SetLength(std::int32_t newLength)
{
    return Reallocate(newLength, newLength);
}

std::int64_t CMyMemoryFile::Skip(std::int64_t count)
{
    // Unlike the base Skip, no seek is attempted: an out-of-range move, or any move in an empty
    // file, leaves the position and returns 0.
    if (!m_Buffer || count == 0 || count < -m_Position || count > m_Length - m_Position) {
        return 0;
    }
    m_Position += count;
    return count;
}

bool CMyMemoryFile::Reallocate(std::int64_t newLength, std::int64_t wanted)
{
    if (newLength < 0) {
        return false;
    }
    std::uint8_t* const oldBuffer = m_Buffer;
    const std::int64_t oldLength = m_Length;
    // When both sizes are 0 the capacity is 0: the old buffer is freed and the buffer stays null.
    const std::int64_t capacity = std::max(wanted, newLength);
    std::uint8_t* buffer = nullptr;
    if (capacity > 0) {
        buffer = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(capacity)));
        if (!buffer) {
            LogServiceMessage(
                50,
                ("Failed to allocate " + std::to_string(newLength) + " bytes of memory").c_str());
            // Close frees the old buffer.
            Close();
            return false;
        }
        if (oldBuffer) {
            // Only bytes below both the old and the new length are copied; when the file grows,
            // the bytes past the old length are left uninitialised.
            std::memcpy(buffer, oldBuffer,
                        static_cast<std::size_t>(std::min(oldLength, newLength)));
        }
    }
    std::free(oldBuffer);
    m_Buffer = buffer;
    m_Capacity = std::max<std::int64_t>(capacity, 0);
    m_Length = newLength;
    // When the file shrinks, a position past the new end is moved back to it.
    m_Position = std::min(m_Position, m_Length);
    return true;
}

bool CMyMemoryFile::Load(IFile& source)
{
    Close();
    try {
        // The size comes from seeking the source to its end; the source is then rewound for
        // reading.
        const std::int64_t size = source.Seek(0, 2);
        source.SeekToBegin();
        if (size < 0) {
            return false;
        }
        if (size > 0) {
            m_Buffer = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(size)));
            if (!m_Buffer) {
                LogServiceMessage(
                    50, ("Failed to allocate " + std::to_string(size) + " bytes for memory file.")
                            .c_str());
                return false;
            }
        }
        m_Length = size;
        m_Capacity = size;
        // An empty source leaves the buffer null; ReadLarge with count 0 returns 0 without
        // reading, so the load succeeds with length 0.
        if (source.ReadLarge(m_Buffer, size) == size) {
            m_Name = source.GetFilePath();
            return true;
        }
    } catch (const std::exception&) {
        // An error of the source (a file that cannot be read or positioned) fails the load.
    }
    // A short read or an exception frees the buffer here; the earlier returns had nothing
    // allocated after the Close at the start.
    Close();
    return false;
}

bool CMyMemoryFile::Open(const char* path)
{
    CFileWrapper file;
    // Close runs on each failure so the file is left empty, as after a failed Load.
    if (!path || IsDirectory(path)) {
        Close();
        return false;
    }
    CFileException error;
    if (!file.File().Open(path, CFile::modeRead | CFile::shareDenyWrite, &error)) {
        LogServiceMessage(50, ("Failed to open memory file '" + std::string(path) +
                               "'. Error code: " + std::to_string(error.m_cause))
                                  .c_str());
        Close();
        return false;
    }
    const bool loaded = Load(file);
    // The disk file is closed here whatever the outcome of the load, since its content is already
    // in memory.
    file.File().Abort();
    return loaded;
}
