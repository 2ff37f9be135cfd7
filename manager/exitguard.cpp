#include "manager/exitguard.h"

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace {

std::atomic<bool> g_Armed{false};
std::atomic<long long> g_BoundMs{0};
std::atomic<void (*)(int)> g_ShutDown{nullptr};

void OnExit(int status, void*)
{
    if (!g_Armed.exchange(false))
        return;
    // Whatever hangs from here on (this shutdown, a later exit handler, a static destructor),
    // the process ends once the bound has passed.
    const std::chrono::milliseconds bound(g_BoundMs.load());
    bool bounded = true;
    try {
        std::thread([bound, status] {
            std::this_thread::sleep_for(bound);
            ::_exit(status);
        }).detach();
    } catch (...) {
        bounded = false;
    }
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
