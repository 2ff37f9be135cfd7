#include "platform/private_lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/entry_placement.h"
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

// A private lock file of this user that somebody holds, moved aside by a placement that came
// between another process's look and its lock: it goes back.
bool HeldLockFile(int folder, const std::string& aside)
{
    const UniqueFd file(
        ::openat(folder, aside.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat status
    {
    };
    return file && ::fstat(file.get(), &status) == 0 && IsPrivateFile(status) &&
           ::flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// A new file of mode 0600 in the folder: without a name where the file system allows, else
// under a private temporary name given in `temporaryName`.
UniqueFd MakePrivateFile(int folder, std::string& temporaryName)
{
    temporaryName.clear();
    UniqueFd file;
    if (::access("/proc/self/fd", X_OK) == 0) {
        file = UniqueFd(::openat(folder, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
    }
    for (int attempt = 0; !file && attempt < kAttempts; ++attempt) {
        const std::string candidate = PrivateTemporaryName();
        file = UniqueFd(::openat(folder, candidate.c_str(),
                                 O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file) {
            temporaryName = candidate;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (file && ::fchmod(file.get(), 0600) != 0) {
        const int error = errno;
        if (!temporaryName.empty()) {
            ::unlinkat(folder, temporaryName.c_str(), 0);
        }
        errno = error;
        return UniqueFd();
    }
    return file;
}

} // namespace

PrivateLockResult TakePrivateLock(const std::string& folder, const std::string& name,
                                  UniqueFd& lock, std::string& reason, std::string* displaced)
{
    const std::string path = folder + "/" + name;
    const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd) {
        reason = SystemText(folder, "cannot be opened", errno);
        return PrivateLockResult::Failed;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        UniqueFd file(::openat(folderFd.get(), name.c_str(),
                               O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat status
        {
        };
        if (file && ::fstat(file.get(), &status) == 0 && IsPrivateFile(status)) {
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
        }
        file.Reset();
        // Nothing, a link, a folder, another user's file or one that others may open: a new
        // private file, locked before it has its name, takes the name in one step, and what
        // stood there is moved aside and removed, so that nobody can hold or keep open the
        // lock file and nothing anybody leaves there keeps this lock from being taken.
        std::string temporaryName;
        UniqueFd fresh = MakePrivateFile(folderFd.get(), temporaryName);
        if (!fresh) {
            reason = SystemText(path, "cannot be made", errno);
            return PrivateLockResult::Failed;
        }
        if (::fstat(fresh.get(), &status) != 0 || ::flock(fresh.get(), LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (!temporaryName.empty()) {
                ::unlinkat(folderFd.get(), temporaryName.c_str(), 0);
            }
            reason = SystemText(path, "cannot be locked", error);
            return PrivateLockResult::Failed;
        }
        DisplacedEntry gaveWay;
        std::string placement;
        const bool placed = PlaceFileAt(folderFd.get(), fresh.get(), temporaryName, name, gaveWay,
                                        placement, &HeldLockFile);
        if (displaced != nullptr && gaveWay.present && !gaveWay.restored &&
            !(S_ISREG(gaveWay.status.st_mode) && gaveWay.status.st_uid == ::geteuid())) {
            *displaced =
                DescribeEntry(gaveWay.status) + ": moved aside and " +
                (gaveWay.leftOver.empty() ? "removed" : "not removed, " + gaveWay.leftOver);
        }
        if (!placed) {
            if (gaveWay.restored) {
                return PrivateLockResult::HeldElsewhere;
            }
            reason = "no private lock file can be made: " + placement;
            return PrivateLockResult::Failed;
        }
        if (NameLeadsTo(folderFd.get(), name, status)) {
            lock = std::move(fresh);
            return PrivateLockResult::Taken;
        }
    }
    reason = "'" + path + "' was replaced again and again while it was being locked";
    return PrivateLockResult::Failed;
}

} // namespace hv::platform
