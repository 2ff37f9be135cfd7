/*
 * Converts between UTF-8 and the wide, UTF-16 and UTF-32 strings without using a locale. Append
 * encodes one code point and Next decodes one, and both turn anything that is not a Unicode scalar
 * value into U+FFFD. The four public functions loop over their input with these two helpers. The
 * UTF-16 functions also join surrogate pairs on input and split them on output.
 */
#include "platform/utf8.h"

namespace hv::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsScalar(char32_t c)
{
    // Surrogates D800 to DFFF and values above 10FFFF are not scalar values, so Append and Next
    // replace them.
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

void Append(std::string& out, char32_t c)
{
    if (!IsScalar(c)) {
        c = kReplacement;
    }
    // Example: U+00E9 takes the two-byte branch: 0xC0|(0xE9>>6) is 0xC3 and 0x80|(0xE9&0x3F) is
    // 0xA9.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one scalar value at `pos`, advancing past it; malformed sequences give U+FFFD
// and consume one byte.
char32_t Next(const std::string& text, std::size_t& pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        ++pos;
        return kReplacement;
    }
    // This check runs before any continuation byte is read, so byte() never indexes past the end
    // of the text.
    if (pos + length > text.size()) {
        ++pos;
        return kReplacement;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return kReplacement;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // Overlong forms and leads F5 to F7 fail here. Example: C0 80 decodes to 0, which is below
    // 0x80, so it yields one U+FFFD for each of its two bytes.
    if (value < minimum || !IsScalar(value)) {
        ++pos;
        return kReplacement;
    }
    pos += length;
    return value;
}

} // namespace

std::string ToUtf8(const std::wstring& text)
{
    std::string out;
    // Reserves one byte per input unit, which is only a lower bound for the output size.
    out.reserve(text.size());
    for (const wchar_t c : text) {
        Append(out, static_cast<char32_t>(c));
    }
    return out;
}

std::wstring FromUtf8(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        out += static_cast<wchar_t>(Next(text, pos));
    }
    return out;
}

std::string ToUtf8(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Example: D83D DE00 gives 0x10000+(0x3D<<10)+0x200, which is U+1F600. An unpaired
        // surrogate is passed on as it is, and Append writes U+FFFD for it.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        Append(out, c);
    }
    return out;
}

std::u16string Utf8ToUtf16(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = Next(text, pos);
        // The reverse split: U+1F600 minus 0x10000 is 0xF600, which gives D800+0x3D = D83D and
        // DC00+0x200 = DE00.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

} // namespace hv::platform
