/*
 * Parses a hive file's text into its lines, kept verbatim, plus m_Sections, an index from each
 * section's case-folded key path to the line of its header. Duplicate headers give several index
 * entries. Lookups go through the index, while edits scan or change m_Lines directly and call
 * Index again whenever earlier line numbers shift, so comments and blank lines survive into
 * Text(). The free functions normalize key paths, check value names and convert value data to and
 * from the "TYPE:data" text of a line.
 */
#include "platform/registry_document.h"

#include <cstring>

namespace hv::platform::registry_detail {
namespace {

constexpr const char* kBlanks = " \t";

// Folds ASCII letters only; bytes of other UTF-8 characters are left alone, so non-ASCII names
// compare exactly.
char Fold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) {
            return false;
        }
    }
    return true;
}

// True when `key` is `ancestor` itself or lies below it.
bool IsAtOrBelow(const std::string& key, const std::string& ancestor)
{
    if (ancestor.empty()) {
        return true;
    }
    if (key.size() == ancestor.size()) {
        return SameName(key, ancestor);
    }
    // The separator check keeps out a sibling that shares the prefix: under ancestor a\b, the key
    // a\bc is not below it but a\b\c is.
    return key.size() > ancestor.size() && key[ancestor.size()] == '\\' &&
           SameName(key.substr(0, ancestor.size()), ancestor);
}

std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool IsHeader(const std::string& line, std::string& key)
{
    const std::string trimmed = Trim(line);
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') {
        return false;
    }
    // A header's path is normalized like any key path, so a header spelled with extra separators
    // indexes under the same key.
    return NormalizeKeyPath(trimmed.substr(1, trimmed.size() - 2), key);
}

// A header, or a line that opens like one without being one.
bool StartsSection(const std::string& line)
{
    const std::size_t first = line.find_first_not_of(kBlanks);
    // Any line whose first non-blank character is '[' ends the section above it, malformed or not,
    // so values under a malformed header belong to no key.
    return first != std::string::npos && line[first] == '[';
}

std::string FoldedKey(const std::string& key)
{
    std::string folded = key;
    for (char& c : folded) {
        c = Fold(c);
    }
    return folded;
}

// A value line "Name=rest"; comments, blank lines and headers are not.
bool IsValue(const std::string& line, std::string& name, std::string& rest)
{
    const std::size_t first = line.find_first_not_of(kBlanks);
    if (first == std::string::npos || std::strchr(";#[", line[first])) {
        return false;
    }
    // The name ends at the first '=', so the data after it may hold '=' while a name cannot. The
    // name is trimmed; the data is kept verbatim.
    const std::size_t equals = line.find('=', first);
    if (equals == std::string::npos) {
        return false;
    }
    name = Trim(line.substr(first, equals - first));
    rest = line.substr(equals + 1);
    return true;
}

bool IsBlank(const std::string& line)
{
    return line.find_first_not_of(kBlanks) == std::string::npos;
}

bool HasLineBreakOrNul(const std::string& text)
{
    // The explicit length of 3 keeps the NUL in the set; a plain literal would end before it.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = Fold(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

} // namespace

bool NormalizeKeyPath(const std::string& subKey, std::string& key)
{
    if (HasLineBreakOrNul(subKey)) {
        return false;
    }
    key.clear();
    std::size_t pos = 0;
    while (pos <= subKey.size()) {
        std::size_t end = subKey.find('\\', pos);
        if (end == std::string::npos) {
            end = subKey.size();
        }
        if (end > pos) {
            if (!key.empty()) {
                key += '\\';
            }
            key.append(subKey, pos, end - pos);
        }
        pos = end + 1;
    }
    return true;
}

bool IsValidValueName(const std::string& name)
{
    if (HasLineBreakOrNul(name) || name.find('=') != std::string::npos) {
        return false;
    }
    // A name must read back as itself: surrounding blanks would be trimmed away by IsValue, and a
    // leading ';', '#' or '[' would turn the line into a comment or a header. The empty name is
    // allowed and is written as a line starting with '='.
    return name.empty() || (Trim(name) == name && !std::strchr(";#[", name.front()));
}

long FormatValue(std::uint32_t type, const std::uint8_t* data, std::size_t size, std::string& text)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::string value(bytes, size);
        // Example: abc followed by one or more NULs is stored as REG_SZ:abc, while ab, NUL, c is
        // rejected.
        const std::size_t nul = value.find('\0');
        if (nul != std::string::npos) {
            // Only terminating NULs may follow the text.
            if (value.find_first_not_of('\0', nul) != std::string::npos) {
                return ERROR_INVALID_PARAMETER;
            }
            value.resize(nul);
        }
        if (HasLineBreakOrNul(value)) {
            return ERROR_INVALID_PARAMETER;
        }
        text = (type == REG_SZ ? "REG_SZ:" : "REG_EXPAND_SZ:") + value;
        return ERROR_SUCCESS;
    }
    case REG_DWORD: {
        if (size != 4) {
            return ERROR_INVALID_PARAMETER;
        }
        const std::uint32_t number = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 |
                                     std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 24;
        text = "REG_DWORD:" + std::to_string(number);
        return ERROR_SUCCESS;
    }
    case REG_BINARY: {
        static const char digits[] = "0123456789abcdef";
        text = "REG_BINARY:";
        // Two lowercase hex digits per byte, high nibble first: the bytes 01 d9 give 01d9, and an
        // empty value gives only the prefix.
        for (std::size_t i = 0; i < size; ++i) {
            text += digits[data[i] >> 4];
            text += digits[data[i] & 0x0F];
        }
        return ERROR_SUCCESS;
    }
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

long ParseValue(const std::string& text, RegistryValue& value)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return ERROR_INVALID_DATA;
    }
    const std::string type = Trim(text.substr(0, colon));
    const std::string data = text.substr(colon + 1);
    value.data.clear();
    // Type names match case-insensitively after trimming. Text data is kept verbatim, blanks
    // included, and gets the one terminating NUL of the stored form.
    if (SameName(type, "REG_SZ") || SameName(type, "REG_EXPAND_SZ")) {
        value.type = SameName(type, "REG_SZ") ? REG_SZ : REG_EXPAND_SZ;
        value.data.assign(data.begin(), data.end());
        value.data.push_back(0);
        return ERROR_SUCCESS;
    }
    const std::string digits = Trim(data);
    if (SameName(type, "REG_DWORD")) {
        // A limit of ten digits keeps stoull in range; the check below rejects ten-digit numbers
        // above 4294967295, such as 4294967296.
        if (digits.empty() || digits.size() > 10 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            return ERROR_INVALID_DATA;
        }
        const unsigned long long number = std::stoull(digits);
        if (number > 0xFFFFFFFFull) {
            return ERROR_INVALID_DATA;
        }
        value.type = REG_DWORD;
        for (int shift = 0; shift < 32; shift += 8) {
            value.data.push_back(static_cast<std::uint8_t>(number >> shift));
        }
        return ERROR_SUCCESS;
    }
    if (SameName(type, "REG_BINARY")) {
        // Blanks around the digits are trimmed, but the count must be even, and a bad digit
        // discards the bytes collected so far.
        if (digits.size() % 2 != 0) {
            return ERROR_INVALID_DATA;
        }
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            const int high = HexDigit(digits[i]);
            const int low = HexDigit(digits[i + 1]);
            if (high < 0 || low < 0) {
                value.data.clear();
                return ERROR_INVALID_DATA;
            }
            value.data.push_back(static_cast<std::uint8_t>(high << 4 | low));
        }
        value.type = REG_BINARY;
        return ERROR_SUCCESS;
    }
    return ERROR_INVALID_DATA;
}

CRegistryDocument::CRegistryDocument(const std::string& text)
{
    // A leading UTF-8 byte order mark is skipped, so it never becomes part of the first line.
    std::size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < text.size()) {
        // Lines are split at each LF and a trailing CR is dropped, so CRLF files parse the same
        // way. A final LF adds no empty line: a, LF, b, LF gives the two lines a and b.
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        m_Lines.push_back(std::move(line));
        pos = end + 1;
    }
    Index();
}

// Rebuilt from scratch, with every whole header indexed under its folded path at its line number.
// After an insertion or erasure before the end, the old numbers are stale until this runs.
void CRegistryDocument::Index()
{
    m_Sections.clear();
    std::string key;
    for (std::size_t i = 0; i < m_Lines.size(); ++i) {
        if (IsHeader(m_Lines[i], key)) {
            m_Sections.emplace(FoldedKey(key), i);
        }
    }
}

std::vector<std::pair<std::size_t, std::string>> CRegistryDocument::MalformedHeaders() const
{
    std::vector<std::pair<std::size_t, std::string>> malformed;
    std::string key;
    for (std::size_t i = 0; i < m_Lines.size(); ++i) {
        if (StartsSection(m_Lines[i]) && !IsHeader(m_Lines[i], key)) {
            malformed.emplace_back(i + 1, m_Lines[i]);
        }
    }
    return malformed;
}

std::string CRegistryDocument::Text() const
{
    std::string text;
    for (const std::string& line : m_Lines) {
        text += line;
        // Every line, the last one included, ends in LF, so a file read with CRLF is written back
        // with LF.
        text += '\n';
    }
    return text;
}

std::size_t CRegistryDocument::NextHeader(std::size_t from) const
{
    while (from < m_Lines.size() && !StartsSection(m_Lines[from])) {
        ++from;
    }
    return from;
}

std::size_t CRegistryDocument::FindSection(const std::string& key) const
{
    const auto section = m_Sections.find(FoldedKey(key));
    return section == m_Sections.end() ? m_Lines.size() : section->second;
}

bool CRegistryDocument::KeyExists(const std::string& key) const
{
    if (key.empty()) {
        return true;
    }
    const std::string folded = FoldedKey(key);
    if (m_Sections.count(folded) > 0) {
        return true;
    }
    const std::string below = folded + '\\';
    // A key without a section still exists when some section lies below it. lower_bound on the
    // path plus '\' finds the first indexed path not less than that prefix. Every path starting
    // with the prefix sorts before any larger path that lacks it, so checking this one entry is
    // enough. Example: a section a\b\c makes a\b exist.
    const auto subKey = m_Sections.lower_bound(below);
    return subKey != m_Sections.end() && subKey->first.compare(0, below.size(), below) == 0;
}

bool CRegistryDocument::FindValue(const std::string& key, const std::string& name,
                                  std::string& text) const
{
    std::string lineName;
    const auto sections = m_Sections.equal_range(FoldedKey(key));
    // Duplicate sections of one key are searched in index order, and the first matching value
    // wins.
    for (auto section = sections.first; section != sections.second; ++section) {
        const std::size_t end = NextHeader(section->second + 1);
        for (std::size_t i = section->second + 1; i < end; ++i) {
            if (IsValue(m_Lines[i], lineName, text) && SameName(lineName, name)) {
                return true;
            }
        }
    }
    return false;
}

bool CRegistryDocument::AddKey(const std::string& key)
{
    // Returns false for the root, which needs no section, and for a key that already has one. A
    // key that exists only through its subkeys still gets its own header here.
    if (key.empty() || FindSection(key) < m_Lines.size()) {
        return false;
    }
    if (!m_Lines.empty() && !IsBlank(m_Lines.back())) {
        m_Lines.emplace_back();
    }
    m_Lines.push_back("[" + key + "]");
    // Appending at the end shifts no earlier line, so adding one entry is enough and no rebuild is
    // needed.
    m_Sections.emplace(FoldedKey(key), m_Lines.size() - 1);
    return true;
}

bool CRegistryDocument::SetValue(const std::string& key, const std::string& name,
                                 const std::string& text)
{
    std::string sectionKey;
    std::string lineName;
    std::string rest;
    bool inSection = false;
    for (std::string& existing : m_Lines) {
        if (StartsSection(existing)) {
            // inSection covers every header of the key, duplicates included, and the first
            // matching value line in any of them is replaced.
            inSection = IsHeader(existing, sectionKey) && SameName(sectionKey, key);
        } else if (inSection && IsValue(existing, lineName, rest) && SameName(lineName, name)) {
            // The name keeps the spelling it was first written with.
            const std::string replacement = lineName + "=" + text;
            if (existing == replacement) {
                return false;
            }
            existing = replacement;
            return true;
        }
    }
    // No line matched, so the section is created if it is missing; AddKey leaves an existing one
    // alone.
    AddKey(key);
    // New values go after the last value of the section, before trailing comments.
    std::size_t insert = FindSection(key);
    const std::size_t end = NextHeader(insert + 1);
    for (std::size_t i = insert + 1; i < end; ++i) {
        if (IsValue(m_Lines[i], lineName, rest)) {
            insert = i;
        }
    }
    m_Lines.insert(m_Lines.begin() + static_cast<std::ptrdiff_t>(insert + 1), name + "=" + text);
    Index();
    return true;
}

bool CRegistryDocument::DeleteValue(const std::string& key, const std::string& name)
{
    std::string sectionKey;
    std::string lineName;
    std::string rest;
    bool inSection = false;
    bool changed = false;
    // Every matching line in every section of the key is removed, duplicates included; i stays put
    // after an erase because the next line has moved into its place.
    for (std::size_t i = 0; i < m_Lines.size();) {
        if (StartsSection(m_Lines[i])) {
            inSection = IsHeader(m_Lines[i], sectionKey) && SameName(sectionKey, key);
        } else if (inSection && IsValue(m_Lines[i], lineName, rest) && SameName(lineName, name)) {
            m_Lines.erase(m_Lines.begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
            continue;
        }
        ++i;
    }
    if (changed) {
        Index();
    }
    return changed;
}

bool CRegistryDocument::DeleteTree(const std::string& key)
{
    bool changed = false;
    std::string sectionKey;
    for (std::size_t i = 0; i < m_Lines.size();) {
        if (!IsHeader(m_Lines[i], sectionKey) || !IsAtOrBelow(sectionKey, key)) {
            ++i;
            continue;
        }
        const std::size_t end = NextHeader(i + 1);
        // Erases the header and its body up to the next line that opens a section, comments
        // included. i is not advanced, since the following line now sits at i.
        m_Lines.erase(m_Lines.begin() + static_cast<std::ptrdiff_t>(i),
                      m_Lines.begin() + static_cast<std::ptrdiff_t>(end));
        changed = true;
    }
    if (changed) {
        Index();
    }
    return changed;
}

} // namespace hv::platform::registry_detail
