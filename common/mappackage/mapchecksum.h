#pragma once
// The sum behind a published package's checksum.
#include <cstddef>
#include <cstdint>

// Running unsigned 32-bit sum that wraps: byte i is added shifted left by 5, 10, 15 or 0 bits
// for i mod 4 = 0, 1, 2 or 3.
uint32_t ChecksumSum(const void* data, std::size_t size);
