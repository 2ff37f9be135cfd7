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

// A user for a message: "'name' (uid)", or "(uid)" for a user without a name.
std::string DescribeUser(uid_t user);

// Empty when `file` (the status of an open file, taken through its descriptor) is that of a
// queue file that `owner` made for others to use: a regular file of that user, open to its
// group and not to others. Its links do not count: every file its owner takes out of a name is
// closed to the group first, so a link another user made to it fails here by its mode.
// Otherwise which property failed, naming both owners.
std::string CheckQueueFileStatus(const struct stat& file, uid_t owner);

} // namespace hv::platform
