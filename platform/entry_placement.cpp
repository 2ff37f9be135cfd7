#include "platform/entry_placement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>

#include "platform/entry_removal.h"
#include "platform/unique_fd.h"

namespace hv::platform {
namespace {

// A name that keeps being taken between our steps is given up after this many tries.
constexpr int kAttempts = 16;

std::string SystemText(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// Gives the open file the name `temporary` in the folder (it has none yet).
bool LinkUnnamed(int folder, int file, const std::string& temporary, int& error)
{
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    if (::linkat(AT_FDCWD, self.c_str(), folder, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    error = errno;
    return false;
}

int Rename(int folder, const std::string& from, const std::string& to, unsigned int flags)
{
    return ::renameat2(folder, from.c_str(), folder, to.c_str(), flags);
}

// Removes what was moved aside under `aside` as far as it can be.
void RemoveAside(int folder, const std::string& aside, DisplacedEntry& displaced,
                 const RemoveFolderLater& removeFolder)
{
    if (removeFolder && S_ISDIR(displaced.status.st_mode)) {
        displaced.handedOn = true;
        removeFolder(folder, aside);
        return;
    }
    CloseOwnFileAt(folder, aside);
    std::string reason;
    if (!RemoveEntryAt(folder, aside, reason)) {
        displaced.leftOver = "left as '" + aside + "': " + reason;
    }
}

} // namespace

void CloseOwnFileAt(int folder, const std::string& name)
{
    // Looked at and changed through one descriptor that follows no link, so that nothing
    // swapped in under the name meanwhile is changed instead.
    const UniqueFd entry(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status
    {
    };
    if (!entry || ::fstat(entry.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid()) {
        return;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(entry.get());
    ::chmod(self.c_str(), S_IRUSR | S_IWUSR);
}

std::string DescribeEntry(const struct stat& status)
{
    const char* kind = S_ISDIR(status.st_mode)    ? "a folder"
                       : S_ISLNK(status.st_mode)  ? "a symbolic link"
                       : S_ISFIFO(status.st_mode) ? "a FIFO"
                       : S_ISSOCK(status.st_mode) ? "a socket"
                       : S_ISREG(status.st_mode)  ? "a file"
                                                  : "a device";
    std::string text = std::string(kind) + " of user " + std::to_string(status.st_uid);
    if (S_ISREG(status.st_mode) && status.st_nlink != 1) {
        text += " with " + std::to_string(status.st_nlink) + " links";
    }
    return text;
}

std::string PrivateTemporaryName()
{
    std::uint64_t number = 0;
    if (::getrandom(&number, sizeof number, 0) != static_cast<ssize_t>(sizeof number)) {
        static thread_local std::mt19937_64 fallback{std::random_device{}()};
        number = fallback();
    }
    char name[32];
    std::snprintf(name, sizeof name, ".HV_place_%016llx", static_cast<unsigned long long>(number));
    return name;
}

bool PlaceFileAt(int folder, int file, const std::string& currentName, const std::string& name,
                 DisplacedEntry& displaced, std::string& reason, const KeepDisplaced& keep,
                 const RemoveFolderLater& removeFolder)
{
    displaced = DisplacedEntry{};
    std::string temporary = currentName;
    for (int attempt = 0; temporary.empty(); ++attempt) {
        if (attempt == kAttempts) {
            reason = "no private temporary name could be made for '" + name + "'";
            return false;
        }
        const std::string candidate = PrivateTemporaryName();
        int error = 0;
        if (LinkUnnamed(folder, file, candidate, error)) {
            temporary = candidate;
        } else if (error != EEXIST) {
            reason = SystemText("'" + name + "' cannot be made", error);
            return false;
        }
    }
    const auto giveUp = [&](const std::string& text) {
        ::unlinkat(folder, temporary.c_str(), 0);
        reason = text;
        return false;
    };
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Nothing there: the file takes the free name.
        if (Rename(folder, temporary, name, RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without exchange: a plain rename replaces all but a folder in
            // one step; a folder is moved aside first.
            CloseOwnFileAt(folder, name);
            if (::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0) {
                return true;
            }
            if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST) {
                return giveUp(SystemText("'" + name + "' cannot be replaced", errno));
            }
            const std::string aside = PrivateTemporaryName();
            if (::renameat(folder, name.c_str(), folder, aside.c_str()) != 0) {
                return giveUp(SystemText("'" + name + "' cannot be moved aside", errno));
            }
            displaced.present = true;
            ::fstatat(folder, aside.c_str(), &displaced.status, AT_SYMLINK_NOFOLLOW);
            RemoveAside(folder, aside, displaced, removeFolder);
            continue;
        }
        if (errno != EEXIST) {
            return giveUp(SystemText("'" + name + "' cannot be made", errno));
        }
        // Something stands there: exchanged in one step, it ends up under the temporary name.
        if (Rename(folder, temporary, name, RENAME_EXCHANGE) == 0) {
            displaced.present = true;
            ::fstatat(folder, temporary.c_str(), &displaced.status, AT_SYMLINK_NOFOLLOW);
            if (keep && keep(folder, temporary) &&
                Rename(folder, temporary, name, RENAME_EXCHANGE) == 0) {
                displaced.restored = true;
                return giveUp("'" + name + "' is in use");
            }
            RemoveAside(folder, temporary, displaced, removeFolder);
            return true;
        }
        if (errno != ENOENT) {
            return giveUp(SystemText("'" + name + "' cannot be replaced", errno));
        }
        // Gone meanwhile: the free name is taken on the next try.
    }
    return giveUp("'" + name + "' was taken again and again while it was being replaced");
}

} // namespace hv::platform
