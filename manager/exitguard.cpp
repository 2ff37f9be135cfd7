#include "manager/exitguard.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_Armed{false};
std::atomic<long long> g_BoundMs{0};
std::atomic<void (*)(int)> g_ShutDown{nullptr};
std::atomic<int> g_Status{0};

void EndWithStatus(int)
{
    ::_exit(g_Status.load());
}

// Ends the process with `status` once `bound` has passed, whatever the exiting thread does
// meanwhile. A timer signal rather than a thread: starting a thread inside exit() can wait on
// locks that a thread gone with a fork left taken, and then nothing would end the process.
bool EndAfter(std::chrono::milliseconds bound, int status)
{
    g_Status = status;
    struct sigaction action = {};
    action.sa_handler = &EndWithStatus;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGALRM, &action, nullptr) != 0)
        return false;
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    const long long ms = std::max<long long>(bound.count(), 1);
    itimerval timer = {};
    timer.it_value.tv_sec = static_cast<time_t>(ms / 1000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
    return ::setitimer(ITIMER_REAL, &timer, nullptr) == 0;
}

void OnExit(int status, void*)
{
    if (!g_Armed.exchange(false))
        return;
    // Whatever hangs from here on (this shutdown, a later exit handler, a static destructor),
    // the process ends once the bound has passed.
    const bool bounded = EndAfter(std::chrono::milliseconds(g_BoundMs.load()), status);
    if (void (*shutDown)(int) = g_ShutDown.load()) {
        try {
            shutDown(status);
        } catch (...) {
        }
    }
    if (!bounded)
        ::_exit(status);
}

} // namespace

CExitGuard::CExitGuard(std::chrono::milliseconds bound, void (*shutDown)(int status))
{
    // Registered with each guard, so that it runs before the exit handlers and static
    // destructors of everything set up earlier (they run in reverse order of registration).
    if (::on_exit(&OnExit, nullptr) != 0)
        throw std::runtime_error("Unable to register the exit handler");
    g_BoundMs = bound.count();
    g_ShutDown = shutDown;
    g_Armed = true;
}

CExitGuard::~CExitGuard()
{
    g_Armed = false;
}
