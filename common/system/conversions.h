#pragma once
#include <string>

// Conversions between wide strings and the system code page, which is UTF-8 on this
// platform. Invalid input becomes U+FFFD; an empty input gives an empty result.
std::string WideToNarrow(const std::wstring& text);
std::wstring NarrowToWide(const std::string& text);
std::wstring Utf8ToWide(const std::string& text);
