/*
 * Checks that reading a LogLevel from a stream accepts level names in any letter case, and yields
 * Trace for unknown words and for empty input.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "common/logging/loglevel.h"

TEST(LogLevelParse, NamesInAnyCaseAndUnknownWordsAsTrace)
{
    const struct
    {
        const char* text;
        LogLevel expected;
    } cases[] = {
        {"warn", LogLevel::Warn},   {"Warn", LogLevel::Warn},     {"WARN", LogLevel::Warn},
        {"diag", LogLevel::Diag},   {"verbose", LogLevel::Trace}, {"off", LogLevel::Off},
        {"Error", LogLevel::Error}, {"info", LogLevel::Info},     {"DEBUG", LogLevel::Debug},
        {"trace", LogLevel::Trace}, {"", LogLevel::Trace},
    };
    for (const auto& c : cases) {
        std::istringstream stream(c.text);
        // Starting at Error makes an extraction that leaves the level untouched fail every case
        // except "Error".
        LogLevel level = LogLevel::Error;
        stream >> level;
        EXPECT_EQ(level, c.expected) << '"' << c.text << '"';
    }
}
