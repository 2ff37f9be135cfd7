#pragma once
// A child process for end-to-end tests: started with its own arguments and extra environment,
// its output going to a file; killed if still running when the object goes away.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

class ChildProcess
{
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::pair<std::string, std::string>>& environment = {},
                 const std::string& outputFile = "/dev/null");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_Pid; }
    void Signal(int signal) const;
    // The exit code, or nullopt when the process did not end in time (or died by a signal).
    std::optional<int> Wait(std::chrono::milliseconds timeout);
    bool Running();

private:
    pid_t m_Pid = -1;
    bool m_Reaped = false;
    int m_Status = 0;
};

// Polls `condition` every few milliseconds until it holds or the timeout passes.
template <class Condition> bool WaitUntil(Condition condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        struct timespec pause = {0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
    return true;
}

// Polls `condition` until it holds, for as long as the work it waits for moves on: gives up only
// once `progress` (any comparable measure of that work) has stayed the same for `quiet`. For
// waits on work whose length depends on the machine's load.
template <class Condition, class Progress>
bool WaitUntilWhileMoving(Condition condition, Progress progress, std::chrono::milliseconds quiet)
{
    auto last = progress();
    auto movedAt = std::chrono::steady_clock::now();
    while (!condition()) {
        const auto now = std::chrono::steady_clock::now();
        auto current = progress();
        if (current != last) {
            last = std::move(current);
            movedAt = now;
        } else if (now - movedAt > quiet) {
            return false;
        }
        struct timespec pause = {0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
    return true;
}
