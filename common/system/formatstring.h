#pragma once
#include <cstdarg>
#include <string>

// printf-style formatting into a string of exactly the needed length. A format that cannot
// be applied gives the format text itself.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* format, va_list args);
