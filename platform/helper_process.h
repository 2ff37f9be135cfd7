#pragma once
// What every helper process the service forks has in common: a child forked from a process
// with threads makes only system calls and the C library's synchronisation calls on shared
// files (nothing that allocates or takes a lock of the process), ignores the signals meant for
// the service's terminal or its stop (it ends on its own), and is waited for with a bound.
#include <sys/types.h>

#include <chrono>

namespace hv::platform {

// Puts a child just forked into that state: default signal actions with the terminal and stop
// signals ignored, nothing blocked, `name` as its name, and no descriptor of the parent's
// left open but the standard streams and `keep` (-1 for none).
void PrepareHelperChild(const char* name, int keep);

// Waits until the child `pid` ends or `deadline` passes; one still running then is killed, so
// that none outlives its parent, and reaped. True when it ended by itself.
bool EndHelperChild(pid_t pid, std::chrono::steady_clock::time_point deadline);

} // namespace hv::platform
