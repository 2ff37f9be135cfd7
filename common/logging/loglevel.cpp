/*
 * Parses a level name from a stream by a linear, case-insensitive search of a fixed name table.
 */
#include "common/logging/loglevel.h"

#include <istream>
#include <string>

#include <boost/algorithm/string/predicate.hpp>

std::istream& operator>>(std::istream& stream, LogLevel& level)
{
    static const struct
    {
        const char* name;
        LogLevel level;
    } names[] = {{"TRACE", LogLevel::Trace}, {"DEBUG", LogLevel::Debug}, {"INFO", LogLevel::Info},
                 {"WARN", LogLevel::Warn},   {"ERROR", LogLevel::Error}, {"DIAG", LogLevel::Diag},
                 {"OFF", LogLevel::Off}};
    std::string word;
    stream >> word;
    // Set before the search so an unknown word, or the empty word left by a failed read, ends as
    // Trace; for example "warn" gives Warn and "verbose" gives Trace.
    level = LogLevel::Trace;
    for (const auto& entry : names) {
        if (boost::algorithm::iequals(word, entry.name)) {
            level = entry.level;
            break;
        }
    }
    return stream;
}
