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

bool GrantOpened(int pathFd, gid_t gid);
bool GrantEntry(int parentFd, const char* name, gid_t gid);

// The name under which the process reaches the very file a descriptor holds, whatever the
// folder entry it was opened through names now.
std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Gives the group access to the folder that `pathFd` (opened O_PATH) holds: its content first,
// then the folder itself, so that the group can write into no folder before its content is
// done.
bool GrantDirectory(int pathFd, gid_t gid)
{
    // Listing needs a descriptor opened for reading; reopening through the held descriptor
    // needs read permission only, as an open by name would.
    const int listFd = ::open(DescriptorPath(pathFd).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
            if (errno != 0) {
                return false;
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && !GrantEntry(pathFd, name.c_str(), gid)) {
            return false;
        }
    }
    return GrantOpened(pathFd, gid);
}

// Every change goes through the descriptor (opened O_PATH), so a link swapped in meanwhile
// changes nothing. Ownership before mode: a change of group clears the setgid and setuid bits.
// fchmod refuses a descriptor opened O_PATH: the mode goes through the descriptor's /proc entry.
bool GrantOpened(int pathFd, gid_t gid)
{
    struct stat status
    {
    };
    return ::fchownat(pathFd, "", static_cast<uid_t>(-1), gid, AT_EMPTY_PATH) == 0 &&
           ::fstat(pathFd, &status) == 0 &&
           ::chmod(DescriptorPath(pathFd).c_str(), GrantedMode(status)) == 0;
}

// `name` relative to `parentFd`, opened without following a link at any step. O_PATH opens
// nothing for reading or writing: a file the service may not read is opened to the group all
// the same, and whatever was swapped in for the entry, opening it never waits. Links, and
// entries that are neither files nor folders, are left alone.
bool GrantEntry(int parentFd, const char* name, gid_t gid)
{
    const UniqueFd fd(::openat(parentFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status
    {
    };
    if (!fd || ::fstat(fd.get(), &status) != 0) {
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
