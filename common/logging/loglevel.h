#pragma once
#include <cstdint>
#include <iosfwd>

enum class LogLevel : std::int32_t
{
    Off = 0,
    Trace = 10,
    Debug = 20,
    Info = 30,
    Diag = 31, // written at Info without a level test
    Warn = 40,
    Error = 50,
};

// Reads one word and matches it, ignoring case, against the level names; any other word
// gives LogLevel::Trace.
std::istream& operator>>(std::istream& stream, LogLevel& level);
