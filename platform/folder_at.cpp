/*
 * Opens, lists, renames and removes folder entries relative to held descriptors, refusing symbolic
 * links at each step. OpenFolderBelow and RemoveTreeAt build on OpenFolderAt, and RemoveContents
 * and RemoveTreeAt call each other to descend a tree.
 */
#include "platform/folder_at.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace hv::platform {

UniqueFd OpenFolderAt(int dirFd, const std::string& name, int flags)
{
    return UniqueFd(::openat(dirFd, name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd OpenFolderBelow(int dirFd, const boost::filesystem::path& relative, int flags)
{
    // Opening "." gives a new descriptor even for an empty `relative`. After a failed open the
    // loop stops, and errno stays as openat set it.
    UniqueFd current = OpenFolderAt(dirFd, ".", flags);
    for (const boost::filesystem::path& component : relative) {
        const std::string name = component.string();
        if (!current) {
            break;
        }
        // The root component of an absolute path contains '/', so it fails here with EINVAL.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
            errno = EINVAL;
            return {};
        }
        current = OpenFolderAt(current.get(), name, flags);
    }
    return current;
}

bool RenameNoReplace(int fromDirFd, const std::string& from, int toDirFd, const std::string& to)
{
    if (::renameat2(fromDirFd, from.c_str(), toDirFd, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // EINVAL means the no-replace flag is not supported here; any other error is final.
    if (errno != EINVAL) {
        return false;
    }
    struct stat status
    {
    };
    // The check does not follow a link, so even a dangling link counts as an existing entry.
    if (::fstatat(toDirFd, to.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromDirFd, from.c_str(), toDirFd, to.c_str()) == 0;
}

bool ListFolderNames(int folderFd, std::vector<std::string>& names)
{
    // Opening "." gives a fresh descriptor with its own position, which can be read even when
    // `folderFd` is O_PATH.
    UniqueFd listFd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* listing = listFd ? ::fdopendir(listFd.get()) : nullptr;
    if (!listing) {
        return false;
    }
    // The DIR now owns the descriptor, and closedir closes it.
    listFd.Release();
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(listing, &::closedir);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            // errno is cleared before each read so that zero marks the end and anything else marks
            // an error. Names are appended to whatever `names` already held.
            return errno == 0;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
}

bool RemoveContents(int folderFd)
{
    std::vector<std::string> names;
    bool removed = ListFolderNames(folderFd, names);
    for (const std::string& name : names) {
        // RemoveTreeAt is called before `removed` is tested, so every name is attempted even after
        // an earlier failure.
        removed = RemoveTreeAt(folderFd, name) && removed;
    }
    return removed;
}

bool RemoveTreeAt(int dirFd, const std::string& name)
{
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) {
        return true;
    }
    if (errno != EISDIR) {
        // A name that is already gone counts as removed.
        return errno == ENOENT;
    }
    const UniqueFd folder = OpenFolderAt(dirFd, name, O_RDONLY);
    return folder && RemoveContents(folder.get()) &&
           (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool IsSameEntry(int dirFd, const std::string& name, int fd)
{
    struct stat entry
    {
    };
    struct stat held
    {
    };
    return ::fstatat(dirFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &held) == 0 && entry.st_dev == held.st_dev && entry.st_ino == held.st_ino;
}

} // namespace hv::platform
