#pragma once
// The metadata document's own text conversions. Numbers are read the way the C scanf
// conversions read them (leading white space, optional sign, decimal digits, the rest of the
// text ignored), but a value that does not fit is unreadable instead of undefined; no
// conversion accepts a "0x" prefix or a differently cased "True".
#include <cstdint>
#include <optional>
#include <string>

#include <boost/filesystem/path.hpp>

// "%d": a 32-bit value; magnitudes up to 4294967295 wrap as the C conversion does.
std::optional<int32_t> ParseInt32Text(const char* text);
// "%u": "-1" reads as 4294967295.
std::optional<uint32_t> ParseUInt32Text(const char* text);
// "%lld".
std::optional<int64_t> ParseInt64Text(const char* text);
// "%lf" and "%f".
std::optional<double> ParseDoubleText(const char* text);
std::optional<float> ParseFloatText(const char* text);
// An integer (non-zero is true) or exactly "true" or "false".
std::optional<bool> ParseBooleanText(const char* text);
// Whole seconds since 1970 into 100 ns units. A text without digits gives 0; a value whose
// seconds or 100 ns count does not fit in 64 bits is unreadable.
std::optional<int64_t> ParseDateText(const char* text);
// A "filesize" attribute: missing, unreadable or negative gives 0.
uint64_t ParseFileSizeText(const char* text);

// Sum that stops at the largest value instead of wrapping.
uint64_t SaturatingAdd(uint64_t a, uint64_t b);

// A name written on Windows, with `\` turned into `/`.
boost::filesystem::path NormaliseSeparators(const std::string& text);
// A map file name of the document: one plain file name. Throws CMapPackageException for
// anything else (folders, absolute names, root or drive names, "." and "..").
boost::filesystem::path MetadataFileName(const std::string& text);
// A custom file's path relative to its artwork folder: sub-folders are allowed, but nothing
// that could leave the folder (absolute names, root or drive names, ".." elements).
boost::filesystem::path MetadataRelativePath(const std::string& text);
