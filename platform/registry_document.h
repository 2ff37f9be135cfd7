#pragma once
// The text of one registry hive file: sections of values, edited line by line so that
// comments and the order of lines survive every change.
#include <map>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace hv::platform::registry_detail {

// "A\\B\\" -> "A\\B"; false when the path holds a line break or a NUL.
bool NormalizeKeyPath(const std::string& subKey, std::string& key);
// False for names that a value line cannot hold.
bool IsValidValueName(const std::string& name);
// The "TYPE:data" text of a value line; ERROR_INVALID_PARAMETER when it cannot be written.
long FormatValue(std::uint32_t type, const std::uint8_t* data, std::size_t size, std::string& text);
// Parses the "TYPE:data" text; ERROR_INVALID_DATA when it is malformed.
long ParseValue(const std::string& text, RegistryValue& value);

// A line that opens with '[' but is not a whole "[key]" header is a malformed header: it ends
// the section above it, and the values below it, up to the next header, belong to no key.
class CRegistryDocument
{
public:
    explicit CRegistryDocument(const std::string& text);
    std::string Text() const;
    // Line numbers (from 1) and texts of the malformed headers.
    std::vector<std::pair<std::size_t, std::string>> MalformedHeaders() const;

    bool KeyExists(const std::string& key) const;
    // The "TYPE:data" text of the first value `name` in a section `key`; false when none.
    bool FindValue(const std::string& key, const std::string& name, std::string& text) const;

    // Each returns true when the document changed.
    bool AddKey(const std::string& key);
    bool SetValue(const std::string& key, const std::string& name, const std::string& text);
    bool DeleteValue(const std::string& key, const std::string& name);
    bool DeleteTree(const std::string& key);

private:
    // The first line at or after `from` that is a header, malformed or not.
    std::size_t NextHeader(std::size_t from) const;
    std::size_t FindSection(const std::string& key) const;
    // Rebuilds m_Sections after the lines changed.
    void Index();

    std::vector<std::string> m_Lines;
    // Header lines by key folded to lower case, each key's lines in file order: lookups do
    // not walk the whole file.
    std::multimap<std::string, std::size_t> m_Sections;
};

} // namespace hv::platform::registry_detail
