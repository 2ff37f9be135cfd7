#include "manager/instancelock.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

CInstanceLock::CInstanceLock(std::string path) : m_Path(std::move(path))
{
    // Read access is enough for flock; a lock file made by another account stays usable.
    m_File.Reset(::open(m_Path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660));
    if (!m_File)
        throw std::system_error(errno, std::generic_category(), "Cannot open " + m_Path);
}

bool CInstanceLock::TryLock()
{
    if (m_Held)
        return true;
    int result = 0;
    do {
        result = ::flock(m_File.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    m_Held = result == 0;
    return m_Held;
}

void CInstanceLock::RemoveFile() const
{
    ::unlink(m_Path.c_str());
}
