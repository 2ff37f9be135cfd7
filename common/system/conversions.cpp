#include "common/system/conversions.h"

#include "platform/utf8.h"

std::string WideToNarrow(const std::wstring& text)
{
    return hv::platform::ToUtf8(text);
}

std::wstring NarrowToWide(const std::string& text)
{
    return hv::platform::FromUtf8(text);
}

std::wstring Utf8ToWide(const std::string& text)
{
    return hv::platform::FromUtf8(text);
}
