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

bool GrantDirectory(int dirFd, gid_t gid);

// `name` relative to `parentFd`, never through a symbolic link.
bool GrantEntry(int parentFd, const char* name, gid_t gid)
{
    struct stat status
    {
    };
    if (::fstatat(parentFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (S_ISLNK(status.st_mode)) {
        return true;
    }
    if (S_ISDIR(status.st_mode)) {
        const UniqueFd dir(
            ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        return dir && GrantDirectory(dir.get(), gid);
    }
    // Ownership first: a change of group clears the setgid and setuid bits.
    return ::fchownat(parentFd, name, static_cast<uid_t>(-1), gid, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fchmodat(parentFd, name, GrantedMode(status), 0) == 0;
}

bool GrantDirectory(int dirFd, gid_t gid)
{
    struct stat status
    {
    };
    if (::fchown(dirFd, static_cast<uid_t>(-1), gid) != 0 || ::fstat(dirFd, &status) != 0 ||
        ::fchmod(dirFd, GrantedMode(status)) != 0) {
        return false;
    }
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
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            return errno == 0;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && !GrantEntry(dirFd, name.c_str(), gid)) {
            return false;
        }
    }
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
