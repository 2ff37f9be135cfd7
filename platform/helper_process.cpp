/*
 * Sets up and reaps the service's forked helpers: PrepareHelperChild runs in the child right after
 * fork and before its work, and EndHelperChild runs in the parent to collect that child within a
 * deadline.
 */
#include "platform/helper_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <initializer_list>
#include <thread>

namespace hv::platform {

void PrepareHelperChild(const char* name, int keep)
{
    struct sigaction defaultAction
    {
    };
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        ::sigaction(signal, &defaultAction, nullptr);
    }
    struct sigaction ignore
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) {
        ::sigaction(signal, &ignore, nullptr);
    }
    ::prctl(PR_SET_NAME, name, 0, 0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Below 0 closes every descriptor from 3 up; otherwise the descriptors from 3 to keep-1 and
    // those above keep are closed, so keep 5 leaves 0 to 2 and 5 open.
    if (keep < 0) {
        ::close_range(3, UINT_MAX, 0);
        return;
    }
    if (keep > 3) {
        ::close_range(3, static_cast<unsigned int>(keep) - 1, 0);
    }
    ::close_range(static_cast<unsigned int>(keep) + 1, UINT_MAX, 0);
}

bool EndHelperChild(pid_t pid, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const pid_t ended = ::waitpid(pid, nullptr, WNOHANG);
        // ECHILD or any error other than EINTR means there is nothing left to wait for, and that
        // counts as having ended.
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // paces the look
    }
}

} // namespace hv::platform
