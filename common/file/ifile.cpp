/*
 * Default Skip, IsEOF and chunked large transfers, built only on the pure virtual members so that
 * every implementation inherits them. ReadLarge and WriteLarge share one chunking loop and differ
 * only in the call that moves each chunk.
 */
#include "common/file/ifile.h"

std::int64_t IFile::Skip(std::int64_t count)
{
    const std::int64_t before = GetPosition();
    // The distance is measured from the position Seek returns, so a refused seek that returns the
    // old position counts as 0 moved.
    return Seek(count, 1) - before;
}

bool IFile::IsEOF()
{
    return GetLength() == GetPosition();
}

namespace {

// Shared chunking of ReadLarge and WriteLarge; `transfer` moves up to one chunk.
template <typename Byte, typename Transfer>
std::int64_t TransferLarge(Byte* data, std::int64_t count, Transfer transfer)
{
    std::int64_t total = 0;
    // Example: a count of 2 * MaxChunk + 5 moves two full chunks, then one of 5 bytes; a short
    // chunk ends the transfer early with the bytes done so far.
    while (count > IFile::MaxChunk) {
        const std::uint32_t done = transfer(data, static_cast<std::uint32_t>(IFile::MaxChunk));
        data += IFile::MaxChunk;
        count -= IFile::MaxChunk;
        if (done < IFile::MaxChunk) {
            return total + done;
        }
        total += IFile::MaxChunk;
    }
    if (count <= 0) {
        return total;
    }
    return total + transfer(data, static_cast<std::uint32_t>(count));
}

} // namespace

std::int64_t IFile::ReadLarge(void* buffer, std::int64_t count)
{
    return TransferLarge(static_cast<std::uint8_t*>(buffer), count,
                         [this](std::uint8_t* p, std::uint32_t n) { return Read(p, n); });
}

std::int64_t IFile::WriteLarge(const void* data, std::int64_t count)
{
    return TransferLarge(static_cast<const std::uint8_t*>(data), count,
                         [this](const std::uint8_t* p, std::uint32_t n) { return Write(p, n); });
}
