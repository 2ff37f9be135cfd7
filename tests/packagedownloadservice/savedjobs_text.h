#pragma once
// Text as the saved jobs file stores it.
#include <string>

// ASCII text as UTF-16LE bytes.
inline std::string Utf16Le(const std::string& ascii)
{
    std::string bytes;
    for (const char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}
