#pragma once
// An IFile whose whole content sits in one growable memory buffer. It is used for small files
// that are parsed in one go: a disk file, or one entry of a model resource file unscrambled in
// place. Like the other IFile implementations it reports failures through its results and an
// error line in the log and never throws.
#include <cstdint>
#include <string>

#include "common/file/ifile.h"

class IInPlaceBufferTransform;

class CMyMemoryFile : public IFile
{
public:
    CMyMemoryFile() = default;
    ~CMyMemoryFile() override;
    CMyMemoryFile(const CMyMemoryFile&) = delete;
    CMyMemoryFile& operator=(const CMyMemoryFile&) = delete;

    void Close() override;
    // All or nothing: 0 unless count bytes are there from the position on.
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    // Grows the buffer as needed; 0 if growing fails.
    std::uint32_t Write(const void* data, std::uint32_t count) override;
    std::int64_t GetPosition() override { return m_Position; }
    // Origin 2 counts the offset back from the end. An origin or offset that would leave
    // 0..length leaves the position unchanged.
    std::int64_t Seek(std::int64_t offset, int origin) override;
    void SeekToBegin() override { m_Position = 0; }
    std::int64_t SeekToEnd() override;
    std::int64_t GetLength() override { return m_Length; }
    // The capacity becomes exactly the new length; the position is kept within it.
    bool SetLength(std::int32_t newLength) override;
    // 0 unless the move stays within 0..length.
    std::int64_t Skip(std::int64_t count) override;
    bool IsEOF() override { return m_Position >= m_Length; }
    std::string GetFilePath() override { return m_Name; }

    // Loads a disk file.
    bool Open(const char* path);
    // Copies a whole file into memory.
    bool Load(IFile& source);
    // Loads the entry `id` of the model resource file at `path`, applying `transform` (may be
    // null) to the index and to the entry. Returns the entry's size; 0 leaves the file empty.
    std::int32_t OpenResource(const char* path, std::uint32_t id,
                              IInPlaceBufferTransform* transform);
    // Sets the length to newLength with a capacity of at least `wanted`, keeping the content
    // before the new length. A negative length is refused (false, nothing changes); a failed
    // allocation logs, empties the file and returns false.
    bool Reallocate(std::int64_t newLength, std::int64_t wanted);

    // The content (length bytes), or null.
    std::uint8_t* GetBuffer() { return m_Buffer; }
    const std::uint8_t* GetBuffer() const { return m_Buffer; }
    std::int64_t GetCapacity() const { return m_Capacity; }

private:
    std::int64_t m_Capacity = 0;
    std::int64_t m_Length = 0;
    std::int64_t m_Position = 0;
    std::uint8_t* m_Buffer = nullptr; // malloc family
    std::string m_Name;
};
