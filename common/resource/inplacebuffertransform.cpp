/*
 * Scrambles and unscrambles byte buffers in place. Encryption rotates the whole buffer left by 3
 * bits, then applies SwapMirrored; decryption applies SwapMirrored first, since it is its own
 * inverse, then rotates right by 3.
 */
#include "common/resource/inplacebuffertransform.h"

#include <utility>

namespace {

// Swaps every third byte of the first half with its mirror from the end; its own inverse.
void SwapMirrored(std::uint8_t* b, std::uint32_t n)
{
    // Example n = 8: j takes 0 and 3, swapping byte 0 with 7 and byte 3 with 4.
    for (std::uint32_t j = 0; j < n / 2; j += 3) {
        std::swap(b[j], b[n - 1 - j]);
    }
}

} // namespace

void CEncryptTransform::Transform(std::uint8_t* b, std::uint32_t n)
{
    if (!b || n == 0) {
        return;
    }
    // Saved because b[0] is overwritten before the last byte needs its top 3 bits; with n == 1
    // this rotates the single byte.
    const std::uint8_t first = b[0];
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        b[i] = static_cast<std::uint8_t>((b[i] << 3) | (b[i + 1] >> 5));
    }
    b[n - 1] = static_cast<std::uint8_t>((b[n - 1] << 3) | (first >> 5));
    SwapMirrored(b, n);
}

void CDecryptTransform::Transform(std::uint8_t* b, std::uint32_t n)
{
    if (!b || n == 0) {
        return;
    }
    SwapMirrored(b, n);
    const std::uint8_t last = b[n - 1];
    for (std::uint32_t k = n - 1; k > 0; --k) {
        b[k] = static_cast<std::uint8_t>((b[k - 1] << 5) | (b[k] >> 3));
    }
    b[0] = static_cast<std::uint8_t>((b[0] >> 3) | (last << 5));
}
