#pragma once
// Bounds an exit that does not come back through main: a library calling exit() while the
// window runs (the X platform plug-in does when the display goes away). The logging is taken
// down while the logging library's own objects still exist, and the process ends within the
// bound even when an exit handler waits for ever, so that the system releases its locks.
#include <chrono>

class CExitGuard
{
public:
    // `shutDown` runs on such an exit, on the exiting thread, before the static objects
    // created so far are destroyed. Only one guard may be armed at a time.
    CExitGuard(std::chrono::milliseconds bound, void (*shutDown)(int status));
    // Disarms the guard: the program is leaving on its own way.
    ~CExitGuard();
    CExitGuard(const CExitGuard&) = delete;
    CExitGuard& operator=(const CExitGuard&) = delete;
};
