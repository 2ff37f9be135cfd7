#pragma once
// Folders reached from a held folder descriptor, one name at a time and never through a
// symbolic link, so that nobody who can write somewhere on the way can redirect the caller
// elsewhere by planting or swapping in a link.
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "platform/unique_fd.h"

namespace hv::platform {

// The folder `name` in the folder `dirFd`, opened with `flags` (O_PATH, O_RDONLY) plus
// O_DIRECTORY | O_NOFOLLOW. Closed on failure, with errno set (ELOOP for a link, ENOTDIR for
// anything else that is not a folder).
UniqueFd OpenFolderAt(int dirFd, const std::string& name, int flags);

// The folder `relative` below `dirFd`, reached one component at a time as OpenFolderAt does.
// A component that is empty, ".", ".." or a root fails with EINVAL; an empty `relative` opens
// `dirFd` itself again.
UniqueFd OpenFolderBelow(int dirFd, const boost::filesystem::path& relative, int flags);

// The names in the folder that `folderFd` holds (any open mode, O_PATH included), without "."
// and "..". Needs read and search permission on the folder.
bool ListFolderNames(int folderFd, std::vector<std::string>& names);

// Renames `from` in `fromDirFd` to `to` in `toDirFd`, never over an existing entry (EEXIST).
// Where the file system cannot refuse to replace (EINVAL), an entry is looked for first.
bool RenameNoReplace(int fromDirFd, const std::string& from, int toDirFd, const std::string& to);

// Removes everything in the folder that `folderFd` holds, as RemoveTreeAt does.
bool RemoveContents(int folderFd);

// Removes the entry `name` of `dirFd` and, for a folder, everything below it, without following
// a link anywhere: a link is removed, not its target. False with errno set when something
// could not be removed.
bool RemoveTreeAt(int dirFd, const std::string& name);

// Whether `name` in `dirFd` is, without following a link, the very file or folder `fd` holds.
bool IsSameEntry(int dirFd, const std::string& name, int fd);

} // namespace hv::platform
