#include "common/system/conversions.h"

#include "platform/utf8.h"

// The input is taken up to its first NUL, as a zero-terminated string would be.
namespace {
template <typename Text> Text UpToNul(const Text& text)
{
    return text.substr(0, text.find(typename Text::value_type{}));
}
} // namespace

std::string WideToNarrow(const std::wstring& text)
{
    return hv::platform::ToUtf8(UpToNul(text));
}

std::wstring NarrowToWide(const std::string& text)
{
    return hv::platform::FromUtf8(UpToNul(text));
}

std::wstring Utf8ToWide(const std::string& text)
{
    return hv::platform::FromUtf8(UpToNul(text));
}
