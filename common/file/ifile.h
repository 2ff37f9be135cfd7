#pragma once
// The file interface under the model resource file and the XML helper.
#include <cstdint>
#include <string>

class IFile
{
public:
    // The largest count a single Read or Write transfers in ReadLarge and WriteLarge.
    static constexpr std::int64_t MaxChunk = 2147483647;

    virtual ~IFile() = default;

    virtual void Close() = 0;
    virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t Write(const void* data, std::uint32_t count) = 0;
    virtual std::int64_t GetPosition() = 0;
    // origin: 0 begin, 1 current, 2 end. Returns the new position.
    virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
    virtual void SeekToBegin() = 0;
    virtual std::int64_t SeekToEnd() = 0;
    virtual std::int64_t GetLength() = 0;
    virtual bool SetLength(std::int32_t newLength) = 0;

    // Distance actually moved by a relative seek.
    virtual std::int64_t Skip(std::int64_t count);
    virtual bool IsEOF();
    // Transfers of any size, split into chunks of MaxChunk bytes; they stop at the first
    // chunk that falls short and return the bytes transferred.
    virtual std::int64_t ReadLarge(void* buffer, std::int64_t count);
    virtual std::int64_t WriteLarge(const void* data, std::int64_t count);
    // Reserved; false, 0 and 0 in every implementation.
    virtual bool IsReserved() { return false; }
    virtual std::int64_t GetReserved1() { return 0; }
    virtual std::int64_t GetReserved2() { return 0; }
    virtual std::string GetFilePath() { return {}; }
};
