/*
 * Counts lines per kind under one mutex and makes the log call only after the lock is released.
 */
#include "common/logging/ratelimitedlog.h"
#include <utility>

CRateLimitedLog::CRateLimitedLog(std::size_t linesPerWindow, Clock::duration window)
    : m_LinesPerWindow(linesPerWindow), m_Window(window)
{
}

void CRateLimitedLog::Write(const LoggerHandle& handle, LogLevel level, const std::string& kind,
                            const std::string& text)
{
    // Lines at disabled levels neither use up the window nor count as left out.
    if (!handle || !handle->IsEnabled(level)) {
        return;
    }
    std::size_t leftOut = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        KindState& state = m_Kinds[kind];
        const auto now = Clock::now();
        // With 20 lines per 10 s: 20 lines by t=3 s are written, one at t=4 s is left out, and the
        // first line at t=10 s or later starts a new window and ends in "(1 similar lines left
        // out)". With linesPerWindow 0 every line is left out.
        if (state.written == 0 || now - state.windowStart >= m_Window) {
            state.windowStart = now;
            state.written = 0;
        }
        if (state.written >= m_LinesPerWindow) {
            ++state.leftOut;
            return;
        }
        ++state.written;
        leftOut = std::exchange(state.leftOut, 0);
    }
    Log(handle, level,
        leftOut == 0 ? text : text + " (" + std::to_string(leftOut) + " similar lines left out)");
}
