/*
 * Looks up credentials for "nobody" and forks a child that takes them before it runs an action.
 * Wait polls waitpid without blocking and keeps the status, and the destructor kills and reaps a
 * child not yet reaped. Wait and the destructor share m_Reaped, so the child is reaped only once.
 */
#include "tests/support/unprivileged_child.h"

#include <csignal>
#include <stdexcept>

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child_process.h"

std::optional<Credentials> NobodyIn(const std::string& extraGroup)
{
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    if (!nobody || !nogroup) {
        return std::nullopt;
    }
    // The primary group is listed among the supplementary groups too, and an extra group is added
    // after it.
    Credentials credentials{nobody->pw_uid, nogroup->gr_gid, {nogroup->gr_gid}};
    if (!extraGroup.empty()) {
        const group* extra = ::getgrnam(extraGroup.c_str());
        if (!extra) {
            return std::nullopt;
        }
        credentials.groups.push_back(extra->gr_gid);
    }
    return credentials;
}

UnprivilegedChild::UnprivilegedChild(const Credentials& credentials,
                                     const std::function<int()>& action)
{
    m_Pid = ::fork();
    if (m_Pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (m_Pid == 0) {
        // Order matters: setgroups and setresgid need root, so they run before setresuid gives it
        // up, and setting real, effective and saved ids leaves no way back. Any failure exits with
        // 126 before the action runs.
        if (::setgroups(credentials.groups.size(), credentials.groups.data()) != 0 ||
            ::setresgid(credentials.gid, credentials.gid, credentials.gid) != 0 ||
            ::setresuid(credentials.uid, credentials.uid, credentials.uid) != 0) {
            ::_exit(126);
        }
        ::_exit(action());
    }
}

UnprivilegedChild::~UnprivilegedChild()
{
    // After SIGKILL the blocking waitpid returns as soon as the child is gone.
    if (!m_Reaped) {
        ::kill(m_Pid, SIGKILL);
        int status = 0;
        ::waitpid(m_Pid, &status, 0);
    }
}

std::optional<int> UnprivilegedChild::Wait(std::chrono::milliseconds timeout)
{
    const bool ended = WaitUntil(
        [&] { return m_Reaped || (m_Reaped = ::waitpid(m_Pid, &m_Status, WNOHANG) == m_Pid); },
        timeout);
    // A timeout and death by a signal both give nullopt.
    if (!ended || !WIFEXITED(m_Status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(m_Status);
}
