/*
 * Formats printf-style text in two passes: it measures the output with a copy of the argument
 * list, then writes into a string of exactly that size.
 */
#include "common/system/formatstring.h"

#include <cstdio>

std::string FormatStringV(const char* format, va_list args)
{
    if (!format) {
        return {};
    }
    va_list counting;
    // A va_list can be consumed only once, so the measuring pass uses its own copy and `args`
    // stays unread for the real write.
    va_copy(counting, args);
    const int needed = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    if (needed < 0) {
        return format;
    }
    // The extra byte holds the terminator vsnprintf always writes; the resize below drops it
    // again.
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(needed));
    return text;
}

std::string FormatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatStringV(format, args);
    va_end(args);
    return text;
}
