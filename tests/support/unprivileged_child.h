#pragma once
// A forked child of the test that acts as an unprivileged user, for tests that run as root
// and check what such a user can do to the service's files.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct Credentials
{
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// "nobody" with the primary group "nogroup" and, when `extraGroup` is not empty, that group
// as well; nullopt when one of them does not exist.
std::optional<Credentials> NobodyIn(const std::string& extraGroup);

// Forks a child that takes `credentials` (which needs root) and exits with `action()`; 126
// when the credentials could not be taken. Killed and reaped if still running when the object
// goes away. The test process may run threads: the action keeps to system calls, with no
// allocation and no locks.
class UnprivilegedChild
{
public:
    UnprivilegedChild(const Credentials& credentials, const std::function<int()>& action);
    ~UnprivilegedChild();
    UnprivilegedChild(const UnprivilegedChild&) = delete;
    UnprivilegedChild& operator=(const UnprivilegedChild&) = delete;

    // The exit status, or nullopt when the child did not exit in time.
    std::optional<int> Wait(std::chrono::milliseconds timeout);

private:
    pid_t m_Pid = -1;
    bool m_Reaped = false;
    int m_Status = 0;
};
