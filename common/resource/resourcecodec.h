/*
 * Encodes and decodes the 32-bit little-endian numbers and 12-byte index records of model resource
 * files byte by byte, so the result does not depend on host byte order.
 */
#pragma once
// Little-endian 32-bit fields and index records of model resource files.
#include <cstdint>

namespace ResourceUtils {

// Three 4-byte fields: id at +0, offset at +4 and size at +8.
constexpr std::uint32_t IndexRecordSize = 12;

struct IndexRecord
{
    std::uint32_t id = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

inline std::uint32_t ReadLE32(const std::uint8_t* p)
{
    // Example: the bytes 01 02 03 04 read as 0x04030201.
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

inline void WriteLE32(std::uint8_t* p, std::uint32_t value)
{
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

inline IndexRecord ReadIndexRecord(const std::uint8_t* p)
{
    return {ReadLE32(p), ReadLE32(p + 4), ReadLE32(p + 8)};
}

inline void WriteIndexRecord(std::uint8_t* p, const IndexRecord& record)
{
    WriteLE32(p, record.id);
    WriteLE32(p + 4, record.offset);
    WriteLE32(p + 8, record.size);
}

} // namespace ResourceUtils
