#include "platform/file_identity.h"

#include <cerrno>
#include <cstring>

namespace hv::platform {

FileIdentity IdentityFromStat(const struct stat& status)
{
    return FileIdentity{status.st_dev, status.st_ino, status.st_uid,
                        static_cast<mode_t>(status.st_mode & S_IFMT)};
}

std::optional<FileIdentity> IdentityOfName(const std::string& path)
{
    struct stat status
    {
    };
    if (::lstat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return IdentityFromStat(status);
}

std::string CheckOwnedByFolderOwner(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name;
    struct stat folderStatus
    {
    };
    if (::stat(folder.c_str(), &folderStatus) != 0) {
        return "'" + folder + "' cannot be read: " + std::strerror(errno);
    }
    const std::optional<FileIdentity> file = IdentityOfName(path);
    if (!file) {
        return "'" + path + "' cannot be read: " + std::strerror(errno);
    }
    if (!file->IsRegularFile()) {
        return "'" + path + "' is not a regular file";
    }
    if (file->owner != folderStatus.st_uid) {
        return "'" + path + "' belongs to user " + std::to_string(file->owner) +
               ", not to the IPC folder's owner " + std::to_string(folderStatus.st_uid);
    }
    return {};
}

} // namespace hv::platform
