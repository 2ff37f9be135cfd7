#include "tests/support/acting_user.h"

#include <grp.h>
#include <unistd.h>

ActingUser::ActingUser(const Credentials& credentials)
{
    const int count = ::getgroups(0, nullptr);
    if (count < 0)
        return;
    m_Groups.resize(static_cast<std::size_t>(count));
    if (::getgroups(count, m_Groups.data()) != count)
        return;
    // Only the effective ids change: the real and saved ones stay root's, the way back.
    m_Active = ::setgroups(credentials.groups.size(), credentials.groups.data()) == 0 &&
               ::setresgid(-1, credentials.gid, -1) == 0 &&
               ::setresuid(-1, credentials.uid, -1) == 0;
}

ActingUser::~ActingUser()
{
    if (::setresuid(-1, 0, -1) != 0 || ::setresgid(-1, 0, -1) != 0 ||
        ::setgroups(m_Groups.size(), m_Groups.data()) != 0)
        ::_exit(126); // the rest of the tests would run with the wrong rights
}
