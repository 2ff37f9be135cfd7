#include "platform/group_access.h"

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/unique_fd.h"

namespace hv::platform {
namespace {

bool LookUpGroup(const std::string& name, gid_t& gid)
{
    long size = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    group entry{};
    group* found = nullptr;
    while (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (!found) {
        return false;
    }
    gid = found->gr_gid;
    return true;
}

mode_t GrantedMode(const struct stat& status)
{
    mode_t mode = (status.st_mode & 07777) | S_IRGRP | S_IWGRP;
    if (S_ISDIR(status.st_mode)) {
        mode |= S_IXGRP | S_ISGID;
    } else if (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) {
        mode |= S_IXGRP;
    }
    return mode;
}

bool GrantOpened(int fd, gid_t gid);
bool GrantEntry(int parentFd, const char* name, gid_t gid);

// Gives the group access to what the descriptor names: a folder's content first, then the
// folder itself, so that the group can write into no folder before its content is done.
// Ownership before mode: a change of group clears the setgid and setuid bits.
bool GrantDirectory(int dirFd, gid_t gid)
{
    // The listing gets its own descriptor: closedir closes it.
    const int listFd = ::dup(dirFd);
    if (listFd < 0) {
        return false;
    }
    DIR* listing = ::fdopendir(listFd);
    if (!listing) {
        ::close(listFd);
        return false;
    }
    {
        const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(listing);
            if (!entry) {
                if (errno != 0) {
                    return false;
                }
                break;
            }
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && !GrantEntry(dirFd, name.c_str(), gid)) {
                return false;
            }
        }
    }
    return GrantOpened(dirFd, gid);
}

// Every change goes through the descriptor, so a link swapped in meanwhile changes nothing.
bool GrantOpened(int fd, gid_t gid)
{
    struct stat status
    {
    };
    return ::fchown(fd, static_cast<uid_t>(-1), gid) == 0 && ::fstat(fd, &status) == 0 &&
           ::fchmod(fd, GrantedMode(status)) == 0;
}

// `name` relative to `parentFd`, opened without following a link at any step. Links, and
// entries that are neither files nor folders, are left alone.
bool GrantEntry(int parentFd, const char* name, gid_t gid)
{
    struct stat status
    {
    };
    if (::fstatat(parentFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (!S_ISDIR(status.st_mode) && !S_ISREG(status.st_mode)) {
        return true;
    }
    // O_NONBLOCK: whatever was swapped in for the entry, opening it never waits.
    const UniqueFd fd(
        ::openat(parentFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        // Replaced by a link since it was examined: links are not changed.
        return errno == ELOOP;
    }
    if (::fstat(fd.get(), &status) != 0) {
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        return GrantDirectory(fd.get(), gid);
    }
    return !S_ISREG(status.st_mode) || GrantOpened(fd.get(), gid);
}

} // namespace

std::string UsersGroupName()
{
    const char* name = std::getenv("HV_USERS_GROUP");
    return name && name[0] != '\0' ? name : "users";
}

bool GrantGroupAccess(const boost::filesystem::path& root, const std::string& group)
{
    gid_t gid = 0;
    if (!LookUpGroup(group, gid)) {
        return false;
    }
    return GrantEntry(AT_FDCWD, root.c_str(), gid);
}

} // namespace hv::platform
