#pragma once
// Which file a name in a shared folder leads to, and whose it is: a name that another user
// can replace is checked against the file it should lead to.
#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace hv::platform {

struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    mode_t type = 0; // the S_IFMT bits

    bool SameFile(const FileIdentity& other) const
    {
        return device == other.device && inode == other.inode;
    }
    bool IsRegularFile() const { return type == S_IFREG; }
};

FileIdentity IdentityFromStat(const struct stat& status);

// What the path names itself (a final link is not followed); nullopt when nothing does.
std::optional<FileIdentity> IdentityOfName(const std::string& path);

// Empty when `name` in `folder` is a regular file owned by the folder's owner; otherwise the
// reason why it may not be trusted.
std::string CheckOwnedByFolderOwner(const std::string& folder, const std::string& name);

} // namespace hv::platform
