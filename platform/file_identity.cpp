/*
 * Builds file identities from status taken without following links, names users for messages, and
 * checks an open file's status against the rules for a queue file shared through a group.
 */
#include "platform/file_identity.h"

#include <pwd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace hv::platform {

namespace {

std::string ModeText(mode_t mode)
{
    char text[8];
    // Only permission and special bits are printed, as at least four octal digits, such as "0660";
    // eight bytes hold the most this can give plus the terminator.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned int>(mode & 07777));
    return text;
}

} // namespace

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

std::string DescribeUser(uid_t user)
{
    struct passwd entry
    {
    };
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    const std::string number = "(" + std::to_string(user) + ")";
    // A failed lookup, including a record larger than the 16384-byte buffer, shows the user by
    // number only.
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return "'" + std::string(found->pw_name) + "' " + number;
    }
    return number;
}

std::string CheckQueueFileStatus(const struct stat& file, uid_t owner)
{
    if (!S_ISREG(file.st_mode)) {
        return "it is not a regular file";
    }
    if (file.st_uid != owner) {
        return "it belongs to user " + DescribeUser(file.st_uid) +
               ", not to the IPC folder's owner " + DescribeUser(owner);
    }
    // The checks run in order and the first failure is reported. For example, mode 0640 passes the
    // others test but fails the group test, because group write is missing.
    if ((file.st_mode & S_IRWXO) != 0) {
        return "others may access it (mode " + ModeText(file.st_mode) + ")";
    }
    if ((file.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
        return "its group may not use it (mode " + ModeText(file.st_mode) +
               "): a file its owner gave up";
    }
    return {};
}

} // namespace hv::platform
