#pragma once
// For tests that run as root: the whole process (every thread) acts as another user while the
// object lives, as far as file access goes, and is root again afterwards.
#include <vector>

#include <sys/types.h>

#include "tests/support/unprivileged_child.h"

class ActingUser
{
public:
    explicit ActingUser(const Credentials& credentials);
    ~ActingUser();
    ActingUser(const ActingUser&) = delete;
    ActingUser& operator=(const ActingUser&) = delete;

    // Whether the process took the credentials.
    bool Active() const { return m_Active; }

private:
    std::vector<gid_t> m_Groups;
    bool m_Active = false;
};
