#pragma once
// The one encoder and decoder of the fixed-size text fields of the message-queue records.
// UTF-16 fields carry at most capacity-1 code units and a terminating NUL; a surrogate pair
// is never split; the rest of the field is zero. Receivers read up to the first NUL or the end
// of the field, whichever comes first.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <boost/uuid/uuid.hpp>

namespace DAZodOravazore {

namespace wiredetail {

constexpr char32_t kReplacementCharacter = 0xFFFD;

inline bool IsSurrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

} // namespace wiredetail

// Writes `text` (UTF-32) into `field` of `capacity` units. Returns false when the text had to
// be cut to fit. Invalid code points are written as U+FFFD.
inline bool EncodeText(char16_t* field, std::size_t capacity, const std::wstring& text)
{
    std::memset(field, 0, capacity * sizeof(char16_t));
    if (capacity == 0) {
        return text.empty();
    }
    const std::size_t limit = capacity - 1;
    std::size_t used = 0;
    for (const wchar_t wide : text) {
        char32_t c = static_cast<char32_t>(wide);
        if (c > 0x10FFFF || wiredetail::IsSurrogate(c)) {
            c = wiredetail::kReplacementCharacter;
        }
        if (c >= 0x10000) {
            if (used + 2 > limit) {
                return false;
            }
            field[used++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            field[used++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            if (used + 1 > limit) {
                return false;
            }
            field[used++] = static_cast<char16_t>(c);
        }
    }
    return true;
}

// Reads a text of at most `capacity` units up to its first NUL. Unpaired surrogates become
// U+FFFD.
inline std::wstring DecodeText(const char16_t* field, std::size_t capacity)
{
    std::wstring text;
    for (std::size_t i = 0; i < capacity && field[i] != 0; ++i) {
        const char32_t unit = field[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < capacity && field[i + 1] >= 0xDC00 &&
            field[i + 1] <= 0xDFFF) {
            text +=
                static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (field[i + 1] - 0xDC00));
            ++i;
        } else if (wiredetail::IsSurrogate(unit)) {
            text += static_cast<wchar_t>(wiredetail::kReplacementCharacter);
        } else {
            text += static_cast<wchar_t>(unit);
        }
    }
    return text;
}

template <std::size_t N> bool EncodeText(char16_t (&field)[N], const std::wstring& text)
{
    return EncodeText(field, N, text);
}

template <std::size_t N> std::wstring DecodeText(const char16_t (&field)[N])
{
    return DecodeText(field, N);
}

// 8-bit text fields (the reply queue name): at most N-1 bytes and a NUL, the rest zero.
template <std::size_t N> bool EncodeName(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    const std::size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), length);
    return length == text.size();
}

template <std::size_t N> std::string DecodeName(const char (&field)[N])
{
    std::size_t length = 0;
    while (length < N && field[length] != 0) {
        ++length;
    }
    return std::string(field, length);
}

// A UUID travels as its 16 bytes in text order (boost's byte order).
inline void PutUuid(std::uint8_t (&field)[16], const boost::uuids::uuid& uid)
{
    static_assert(sizeof(uid.data) == 16, "a UUID has 16 bytes");
    std::memcpy(field, uid.data, 16);
}

inline boost::uuids::uuid GetUuid(const std::uint8_t (&field)[16])
{
    boost::uuids::uuid uid{};
    std::memcpy(uid.data, field, 16);
    return uid;
}

} // namespace DAZodOravazore
