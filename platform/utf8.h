#pragma once
// Locale-free UTF-8 <-> UTF-32 codec. Invalid input becomes U+FFFD.
#include <string>

namespace hv::platform {
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);
std::string ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);
} // namespace hv::platform
