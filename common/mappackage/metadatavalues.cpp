/*
 * Turns metadata texts into numbers, flags, dates and file paths. ScanDecimal is the one digit
 * scanner: it skips white space, takes one sign and the decimal digits that follow, and reports
 * overflow instead of wrapping. The 32-bit, 64-bit, boolean, date and file-size readers all judge
 * its result, while floating values go to strtod or strtof. Paths first have back-slashes turned
 * into slashes, then CheckedRelativePath either returns them or throws CMapPackageException.
 */
#include "common/mappackage/metadatavalues.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/mappackage/mappackageexception.h"
#include "common/system/formatstring.h"

namespace fs = boost::filesystem;

namespace {

// Result of one scan: the sign, the value of the digits, whether any digit was seen and whether
// the value passed 64 bits.
struct ScannedDecimal
{
    bool negative = false;
    uint64_t magnitude = 0;
    // False when no digit follows the optional sign, as in "", "-" or "abc"; every caller treats
    // that as unreadable or, for dates, as 0.
    bool digits = false;
    bool overflow = false;
};

// White space, an optional sign and decimal digits, as the scanf integer conversions take them.
ScannedDecimal ScanDecimal(const char* text)
{
    ScannedDecimal result;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (*p == '+' || *p == '-') {
        result.negative = *p == '-';
        ++p;
    }
    for (; *p >= '0' && *p <= '9'; ++p) {
        result.digits = true;
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Checked before multiplying so magnitude never wraps; once overflow is set it stays set,
        // and later digits are still consumed but not added.
        if (result.magnitude > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            result.overflow = true;
        } else {
            result.magnitude = result.magnitude * 10 + digit;
        }
    }
    return result;
}

std::optional<uint32_t> Scan32Bits(const char* text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    ScannedDecimal scanned = ScanDecimal(text);
    if (!scanned.digits || scanned.overflow ||
        scanned.magnitude > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    uint32_t value = static_cast<uint32_t>(scanned.magnitude);
    // A negative value wraps modulo 2^32 as the C conversion does: "-1" gives 4294967295 and
    // "-4294967295" gives 1.
    return scanned.negative ? static_cast<uint32_t>(0u - value) : value;
}

bool IsDriveName(const std::string& element)
{
    // Matches a letter followed by a colon, as in "C:" or "C:maps"; only the first path element is
    // tested with it.
    return element.size() >= 2 && element[1] == ':' &&
           std::isalpha(static_cast<unsigned char>(element[0]));
}

fs::path CheckedRelativePath(const std::string& text, bool singleName)
{
    fs::path path = NormaliseSeparators(text);
    // An empty text or one with a root, such as "/maps", is refused from the start; the loop below
    // can only refuse more.
    bool valid = !path.empty() && !path.has_root_path();
    size_t elements = 0;
    for (const fs::path& element : path) {
        const std::string name = element.string();
        // A ".." is refused wherever it appears, even in "a/../b" which would stay inside, so no
        // resolving of the path is needed.
        if (name == ".." || (elements == 0 && IsDriveName(name))) {
            valid = false;
        }
        ++elements;
    }
    if (singleName) {
        const std::string name = path.filename().string();
        // A file name must be exactly one element: "map.ter" passes, while "sub/map.ter" and "."
        // throw.
        valid = valid && elements == 1 && name != "." && name != "..";
    }
    if (!valid) {
        throw CMapPackageException(
            FormatString("Invalid file name '%s' in metadata!", text.c_str()));
    }
    return path;
}

// Convert is strtod or strtof; only a text without any convertible prefix is unreadable, so
// "1.5abc" gives 1.5.
template <typename T, T (*Convert)(const char*, char**)>
std::optional<T> ParseFloating(const char* text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    char* end = nullptr;
    T value = Convert(text, &end);
    if (end == text) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<int32_t> ParseInt32Text(const char* text)
{
    std::optional<uint32_t> bits = Scan32Bits(text);
    if (!bits) {
        return std::nullopt;
    }
    // Reinterprets the wrapped 32 bits: both "4294967295" and "-1" give -1.
    return static_cast<int32_t>(*bits);
}

std::optional<uint32_t> ParseUInt32Text(const char* text)
{
    return Scan32Bits(text);
}

std::optional<int64_t> ParseInt64Text(const char* text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    ScannedDecimal scanned = ScanDecimal(text);
    // A negative value may reach one past the int64 maximum, so "-9223372036854775808" is accepted
    // while the same digits without a sign are not.
    const uint64_t limit =
        static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (scanned.negative ? 1u : 0u);
    if (!scanned.digits || scanned.overflow || scanned.magnitude > limit) {
        return std::nullopt;
    }
    if (scanned.negative) {
        // Negating in unsigned arithmetic avoids signed overflow for that smallest value; a
        // magnitude of 2^63 becomes the smallest int64.
        return static_cast<int64_t>(0u - scanned.magnitude);
    }
    return static_cast<int64_t>(scanned.magnitude);
}

std::optional<double> ParseDoubleText(const char* text)
{
    return ParseFloating<double, std::strtod>(text);
}

std::optional<float> ParseFloatText(const char* text)
{
    return ParseFloating<float, std::strtof>(text);
}

std::optional<bool> ParseBooleanText(const char* text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    // Numbers are tried first, so "0" is false while "2" and "1abc" are true; " true" with a
    // leading space matches neither form.
    if (std::optional<int32_t> number = ParseInt32Text(text)) {
        return *number != 0;
    }
    if (std::strcmp(text, "true") == 0) {
        return true;
    }
    if (std::strcmp(text, "false") == 0) {
        return false;
    }
    return std::nullopt;
}

std::optional<int64_t> ParseDateText(const char* text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    ScannedDecimal scanned = ScanDecimal(text);
    // A text without digits gives 0 rather than no value; only a number that cannot be read or
    // scaled is unreadable.
    if (!scanned.digits) {
        return 0;
    }
    std::optional<int64_t> seconds = ParseInt64Text(text);
    int64_t ticks = 0;
    // Example: "1" becomes 10000000 ticks; seconds above 922337203685 overflow the product.
    if (!seconds || __builtin_mul_overflow(*seconds, int64_t{10000000}, &ticks)) {
        return std::nullopt;
    }
    return ticks;
}

uint64_t ParseFileSizeText(const char* text)
{
    std::optional<int64_t> size = ParseInt64Text(text);
    // A missing attribute arrives as a null pointer, which ParseInt64Text turns into no value and
    // so into 0.
    if (!size || *size < 0) {
        return 0;
    }
    return static_cast<uint64_t>(*size);
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    uint64_t sum = 0;
    // Example: the maximum minus 1, plus 5, gives the maximum rather than the wrapped 3.
    if (__builtin_add_overflow(a, b, &sum)) {
        return std::numeric_limits<uint64_t>::max();
    }
    return sum;
}

fs::path NormaliseSeparators(const std::string& text)
{
    std::string normalised = text;
    for (char& c : normalised) {
        if (c == '\\') {
            c = '/';
        }
    }
    return fs::path(normalised);
}

fs::path MetadataFileName(const std::string& text)
{
    return CheckedRelativePath(text, true);
}

fs::path MetadataRelativePath(const std::string& text)
{
    return CheckedRelativePath(text, false);
}
