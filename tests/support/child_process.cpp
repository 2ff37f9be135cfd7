/*
 * Runs a program in a forked child with extra environment variables, its stdout and stderr
 * appended to a file, and then follows it by pid. Running asks waitpid without blocking and keeps
 * the status the first time the child is reaped. Wait polls Running until the timeout and reads
 * the exit code from that kept status, and the destructor kills and reaps a child still running.
 * m_Reaped and m_Status are shared by all three, so the child is reaped only once.
 */
#include "tests/support/child_process.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::pair<std::string, std::string>>& environment,
                           const std::string& outputFile)
{
    // argv is built before fork so the child only reads it; argv[0] is the program path, and the
    // char pointers point into argvStrings, which must stay alive until execv.
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvStrings) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    m_Pid = ::fork();
    if (m_Pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // A blocked signal mask survives exec, so the child clears the one it inherited from the
    // forking thread before starting the program.
    if (m_Pid == 0) {
        // Only async-signal-safe calls from here on, besides setenv in the fresh child.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const auto& [name, value] : environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        // When the file cannot be opened, the program writes to the test's own streams; O_APPEND
        // lets several children share one file.
        const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::close(out);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    // Running reaps a child that already ended, so the kill only goes to one still alive.
    if (Running()) {
        ::kill(m_Pid, SIGKILL);
        Wait(std::chrono::milliseconds(5000));
    }
}

void ChildProcess::Signal(int signal) const
{
    ::kill(m_Pid, signal);
}

bool ChildProcess::Running()
{
    if (m_Reaped) {
        return false;
    }
    // waitpid returns the pid only once the child has ended and 0 while it runs.
    if (::waitpid(m_Pid, &m_Status, WNOHANG) == m_Pid) {
        m_Reaped = true;
    }
    return !m_Reaped;
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    if (!WaitUntil([this] { return !Running(); }, timeout)) {
        return std::nullopt;
    }
    // Death by a signal gives nullopt, just as a timeout does.
    if (WIFEXITED(m_Status)) {
        return WEXITSTATUS(m_Status);
    }
    return std::nullopt;
}
