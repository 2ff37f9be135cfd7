#include "packagedownloadservice/communication/servicequeueplace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/entry_removal.h"
#include "platform/ipc_folder.h"
#include "platform/unique_fd.h"

namespace DAZodOravazore {

namespace {

// What the name leads to instead of the remembered file.
std::string Describe(const std::optional<hv::platform::FileIdentity>& found)
{
    if (!found) {
        return "removed";
    }
    if (found->type == S_IFDIR) {
        return "replaced by a folder";
    }
    if (found->owner != ::geteuid()) {
        return "replaced by a file of user " + std::to_string(found->owner);
    }
    return "replaced by another file";
}

} // namespace

CServiceQueuePlace::CServiceQueuePlace(std::string name) : m_Name(std::move(name)) {}

std::string CServiceQueuePlace::Path() const
{
    return hv::platform::SharedDirectory() + "/" + m_Name;
}

bool CServiceQueuePlace::Clear(std::string& reason)
{
    m_File.reset();
    const std::string folder = hv::platform::SharedDirectory();
    const hv::platform::UniqueFd folderFd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) {
        reason = "'" + folder + "' cannot be opened: " + std::strerror(errno);
        return false;
    }
    if (!hv::platform::RemoveEntryAt(folderFd.get(), m_Name, reason)) {
        reason = "the place of the message queue in '" + folder + "' is taken: " + reason;
        return false;
    }
    return true;
}

bool CServiceQueuePlace::Remember(std::string& reason)
{
    m_File = hv::platform::IdentityOfName(Path());
    if (!m_File || !m_File->IsRegularFile() || m_File->owner != ::geteuid()) {
        reason = "message queue file " + Describe(m_File) + " while it was made";
        m_File.reset();
        return false;
    }
    m_NextCheck = Clock::now() + kCheckInterval;
    return true;
}

bool CServiceQueuePlace::Lost(Clock::time_point now, std::string& what)
{
    if (!m_File || now < m_NextCheck) {
        return false;
    }
    m_NextCheck = now + kCheckInterval;
    const std::optional<hv::platform::FileIdentity> found = hv::platform::IdentityOfName(Path());
    if (found && found->SameFile(*m_File) && found->owner == m_File->owner) {
        return false;
    }
    what = "Message queue file " + Describe(found) + ": made afresh";
    m_File.reset();
    return true;
}

} // namespace DAZodOravazore
