/*
 * Builds setpriv command lines that run a shell command as "nobody" with group "nogroup" and
 * kMemberGroup as its only supplementary group. RunAsMember quotes each of those arguments and
 * passes the joined line to system.
 */
#include "tests/support/group_member.h"

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

bool CanRunAsMember()
{
    return ::geteuid() == 0 && ::getpwnam("nobody") != nullptr &&
           ::access("/usr/bin/setpriv", X_OK) == 0;
}

std::vector<std::string> MemberCommand(const std::string& shellCommand)
{
    return {"/usr/bin/setpriv",
            "--reuid=nobody",
            "--regid=nogroup",
            "--groups=" + std::to_string(kMemberGroup),
            "--",
            "/bin/sh",
            "-c",
            shellCommand};
}

int RunAsMember(const std::string& shellCommand)
{
    std::string command;
    for (const std::string& argument : MemberCommand(shellCommand)) {
        // system passes the line through sh once more, so every argument is quoted and the shell
        // command stays a single -c argument.
        command += ShellQuoted(argument) + " ";
    }
    const int status = std::system(command.c_str());
    // -1 when system could not start a shell or the member did not exit normally.
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        // Each ' ends the quote, adds an escaped quote and reopens: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}
