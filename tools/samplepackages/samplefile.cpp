/*
 * Fills a file with pseudo-random bytes from a linear congruential generator and writes them in
 * chunks of at most 64 KiB.
 */
#include "tools/samplepackages/samplefile.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

void WriteSampleFile(const boost::filesystem::path& path, std::uint64_t size, std::uint32_t seed)
{
    std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
    std::array<char, 65536> buffer;
    std::uint32_t value = seed;
    // The loop stops early once the stream fails, and the check after close reports it.
    for (std::uint64_t written = 0; out && written < size;) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - written));
        for (std::size_t i = 0; i < chunk; ++i) {
            // The step wraps modulo 2^32 through unsigned overflow, and each byte takes the top 8
            // bits: seed 1 gives 1015568748, whose byte is 60.
            value = value * 1664525u + 1013904223u;
            buffer[i] = static_cast<char>(value >> 24);
        }
        out.write(buffer.data(), static_cast<std::streamsize>(chunk));
        written += chunk;
    }
    out.close();
    if (!out) {
        throw std::runtime_error("Could not write '" + path.string() + "'");
    }
}
