#pragma once
#include <cstdint>

#include <boost/filesystem/path.hpp>

// Writes `size` bytes of deterministic, non-repeating content made from `seed` to `path`,
// replacing an existing file. Throws std::runtime_error when the file cannot be written.
void WriteSampleFile(const boost::filesystem::path& path, std::uint64_t size, std::uint32_t seed);
