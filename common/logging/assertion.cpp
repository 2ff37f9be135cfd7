/*
 * Logs each failed check to the logger "assertion" at error level and returns, so processing goes
 * on; the second form also logs a message.
 */
#include "common/logging/assertion.h"

#include "common/logging/logger.h"

namespace boost {

void assertion_failed(char const* expr, char const* function, char const* file, long line)
{
    LoggerHandle logger = GetLogger("assertion");
    // The line number is narrowed to int to match the %d conversion.
    LogFormat(logger, LogLevel::Error, "Assertion failed! '%s %s %s:%d", expr, function, file,
              static_cast<int>(line));
    ReleaseLogger(logger);
}

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file,
                          long line)
{
    LoggerHandle logger = GetLogger("assertion");
    LogFormat(logger, LogLevel::Error, "Assertion failed! '%s (%s) %s %s:%d", expr, msg, function,
              file, static_cast<int>(line));
    ReleaseLogger(logger);
}

} // namespace boost
