#include "manager/instancelock.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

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

// An absolute path from the environment variable that leads to a folder of this user's, else
// empty: `su` keeps the variables of the user who called it, and a folder made in that user's
// home would keep that user's own instance out.
std::string OwnFolderFromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    struct stat status
    {
    };
    return value && value[0] == '/' && ::stat(value, &status) == 0 && S_ISDIR(status.st_mode) &&
                   status.st_uid == ::geteuid()
               ? std::string(value)
               : std::string();
}

// This user's home folder: $HOME when it is this user's, else the user database's entry.
std::string HomeFolder()
{
    std::string home = OwnFolderFromEnvironment("HOME");
    if (!home.empty()) {
        return home;
    }
    std::vector<char> buffer(16384);
    struct passwd entry
    {
    };
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    throw std::runtime_error("No home folder for the single-instance lock: HOME is not this "
                             "user's and the user database has no home for this user");
}

// Makes `folder` 0700 when it is missing; an existing folder of this user's that others could
// enter is closed to them.
void MakePrivateFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::runtime_error("Cannot make the folder '" + folder +
                                 "' for the single-instance lock: " + std::strerror(errno));
    }
    struct stat status
    {
    };
    if (::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == ::geteuid() && (status.st_mode & 077) != 0) {
        ::chmod(folder.c_str(), 0700);
    }
    if (!IsPrivateFolder(folder)) {
        throw std::runtime_error("The folder '" + folder +
                                 "' for the single-instance lock is not this user's own");
    }
}

// The folder "tallyrook" in this user's state folder ($XDG_STATE_HOME, else ~/.local/state),
// made 0700 with the missing folders above it. A folder below the user's home cannot be made
// first by another user, as one in the shared temporary folder could.
std::string StatePrivateFolder()
{
    std::string state = OwnFolderFromEnvironment("XDG_STATE_HOME");
    if (state.empty()) {
        state = HomeFolder() + "/.local/state";
    }
    boost::system::error_code error;
    boost::filesystem::create_directories(state, error);
    if (error) {
        throw std::runtime_error("Cannot make the folder '" + state +
                                 "' for the single-instance lock: " + error.message());
    }
    const std::string folder = state + "/tallyrook";
    MakePrivateFolder(folder);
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
    return StatePrivateFolder() + "/" + kLockName;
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
