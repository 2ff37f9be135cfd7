#include "manager/instancelock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>

#include "platform/private_lock_file.h"

namespace {

const char* const kLockName = "TallyrookMutex";

// A folder (not a link) of this user's that nobody else can enter.
bool IsPrivateFolder(const std::string& folder)
{
    struct stat status
    {
    };
    return !folder.empty() && folder.front() == '/' && ::lstat(folder.c_str(), &status) == 0 &&
           S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// The folder "tallyrook-<uid>" in the system temporary folder, made when missing.
std::string TemporaryPrivateFolder()
{
    boost::system::error_code error;
    const boost::filesystem::path temporary = boost::filesystem::temp_directory_path(error);
    const std::string folder = (error ? boost::filesystem::path("/tmp") : temporary).string() +
                               "/tallyrook-" + std::to_string(::geteuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("Cannot make the folder '" + folder +
                                 "' for the single-instance lock: " + std::strerror(errno));
    }
    if (!IsPrivateFolder(folder)) {
        throw std::runtime_error("The folder '" + folder +
                                 "' for the single-instance lock is not this user's own");
    }
    return folder;
}

} // namespace

std::string CInstanceLock::DefaultPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    for (const std::string& folder :
         {std::string(runtime ? runtime : ""), "/run/user/" + std::to_string(::geteuid())}) {
        if (IsPrivateFolder(folder)) {
            return folder + "/" + kLockName;
        }
    }
    return TemporaryPrivateFolder() + "/" + kLockName;
}

CInstanceLock::CInstanceLock(std::string path) : m_Path(std::move(path)) {}

bool CInstanceLock::TryLock()
{
    if (m_File) {
        return true;
    }
    const std::string::size_type slash = m_Path.rfind('/');
    const bool bare = slash == std::string::npos;
    const std::string folder = bare ? "." : slash == 0 ? "/" : m_Path.substr(0, slash);
    std::string reason;
    switch (hv::platform::TakePrivateLock(folder, bare ? m_Path : m_Path.substr(slash + 1), m_File,
                                          reason)) {
    case hv::platform::PrivateLockResult::Taken:
        return true;
    case hv::platform::PrivateLockResult::HeldElsewhere:
        return false;
    case hv::platform::PrivateLockResult::Failed:
        break;
    }
    throw std::runtime_error("Cannot take the single-instance lock: " + reason);
}
