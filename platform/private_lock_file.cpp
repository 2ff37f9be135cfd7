#include "platform/private_lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/entry_removal.h"
#include "platform/file_identity.h"

namespace hv::platform {
namespace {

// A name that keeps being replaced between our steps is given up after this many tries.
constexpr int kAttempts = 5;

std::string SystemText(const std::string& path, const char* what, int error)
{
    return "'" + path + "' " + what + ": " + std::strerror(error);
}

// A lock file of this user that nobody else can open or hold.
bool IsPrivateFile(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
           (status.st_mode & 07077) == 0 && status.st_nlink == 1;
}

// Whether the name in the folder still leads to the open file.
bool NameLeadsTo(int folder, const std::string& name, const struct stat& file)
{
    struct stat named
    {
    };
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           IdentityFromStat(named).SameFile(IdentityFromStat(file));
}

} // namespace

PrivateLockResult TakePrivateLock(const std::string& folder, const std::string& name,
                                  UniqueFd& lock, std::string& reason)
{
    const std::string path = folder + "/" + name;
    const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) {
        reason = SystemText(folder, "cannot be opened", errno);
        return PrivateLockResult::Failed;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        UniqueFd file(::openat(folderFd.get(), name.c_str(),
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
        struct stat status
        {
        };
        if (file && ::fstat(file.get(), &status) != 0) {
            reason = SystemText(path, "cannot be read", errno);
            return PrivateLockResult::Failed;
        }
        if (!file) {
            const int error = errno;
            struct stat named
            {
            };
            if (::fstatat(folderFd.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
                // Nothing stands in the way: the file cannot be made here.
                reason = SystemText(path, "cannot be made", error);
                return PrivateLockResult::Failed;
            }
        } else if (IsPrivateFile(status)) {
            if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
                if (errno == EWOULDBLOCK) {
                    return PrivateLockResult::HeldElsewhere;
                }
                reason = SystemText(path, "cannot be locked", errno);
                return PrivateLockResult::Failed;
            }
            // Replaced meanwhile: a lock on a file that the name no longer leads to is worth
            // nothing.
            if (NameLeadsTo(folderFd.get(), name, status)) {
                lock = std::move(file);
                return PrivateLockResult::Taken;
            }
            continue;
        } else if (!NameLeadsTo(folderFd.get(), name, status)) {
            continue;
        }
        // A link, a folder, another user's file or one that others may open: removed, so that
        // nobody can hold or keep open the file that is made next.
        file.Reset();
        std::string removal;
        if (!RemoveEntryAt(folderFd.get(), name, removal)) {
            reason = "no private lock file can be made: " + removal;
            return PrivateLockResult::Failed;
        }
    }
    reason = "'" + path + "' was replaced again and again while it was being locked";
    return PrivateLockResult::Failed;
}

} // namespace hv::platform
