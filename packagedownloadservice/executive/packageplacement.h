#pragma once
// The last step of an installation: the verified package folder goes into its folder below
// the map package folder, which the caller holds open. Nothing is ever put over an existing
// entry, and the folder is handed back open, so that what follows (the group's access) works
// on the very folder put in place, whatever is renamed around it.
#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>

#include "platform/unique_fd.h"

namespace DAZodOravazore {

// Renames `from` to `name` in the folder `parentFd` (on the same file system). Throws
// std::system_error.
hv::platform::UniqueFd RenamePackageInto(const boost::filesystem::path& from, int parentFd,
                                         const std::string& name);

// Copies `from` (on another file system) into a staging folder in `parentFd` and renames that
// to `name` once complete, so that no half package ever appears under its final name. Throws
// std::exception and then leaves nothing in `parentFd`. `beforeRename` runs between the copy
// and the rename.
hv::platform::UniqueFd CopyPackageInto(const boost::filesystem::path& from, int parentFd,
                                       const std::string& name,
                                       const std::function<void()>& beforeRename = {});

} // namespace DAZodOravazore
