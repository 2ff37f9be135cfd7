#pragma once
// Keeps lines that outside input can cause over and over (a client sending junk, say) from
// flooding the log: of each kind, only so many lines are written per time window; the next
// line written after some were left out says how many.
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "common/logging/logger.h"

class CRateLimitedLog
{
public:
    using Clock = std::chrono::steady_clock;

    explicit CRateLimitedLog(std::size_t linesPerWindow = 20,
                             Clock::duration window = std::chrono::seconds(10));

    // Writes `text` through `handle` unless this window's lines of `kind` are used up.
    void Write(const LoggerHandle& handle, LogLevel level, const std::string& kind,
               const std::string& text);

private:
    struct KindState
    {
        Clock::time_point windowStart;
        std::size_t written = 0;
        std::size_t leftOut = 0;
    };

    std::size_t m_LinesPerWindow;
    Clock::duration m_Window;
    std::mutex m_Mutex;
    std::map<std::string, KindState> m_Kinds;
};
