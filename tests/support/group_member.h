#pragma once
// Another local user for tests that run as root: "nobody" (primary group "nogroup") with one
// supplementary group, as a member of the service's group acts.
#include <sys/types.h>

#include <string>
#include <vector>

// A group of no name that tests give their shared folders, and that the member belongs to.
constexpr gid_t kMemberGroup = 64123;

// Whether commands can run as the member: the test runs as root and "nobody" exists.
bool CanRunAsMember();

// The program and arguments that run `shellCommand` through sh as the member.
std::vector<std::string> MemberCommand(const std::string& shellCommand);

// Runs `shellCommand` as the member and returns its exit code (-1 when it did not end normally).
int RunAsMember(const std::string& shellCommand);

// `text` quoted for sh.
std::string ShellQuoted(const std::string& text);
