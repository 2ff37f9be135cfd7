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

// What a placement forces to disk: every file and folder of the package, before the rename
// that makes it count; the folder that holds it, after.
enum class PlacementSyncStep
{
    Package,
    Parent,
};
// Forces to disk what `step` names; `fd` holds the package folder or its parent folder (opened
// for reading). False with errno set when that failed.
using PlacementSync = std::function<bool(int fd, PlacementSyncStep step)>;
// The service's own: the package by one sync of its file system (one call instead of one per
// file; measured 6,000 files), the parent folder by fsync.
bool SyncPlacement(int fd, PlacementSyncStep step);

// Puts the package folder `from` under `name` in the folder `parentFd`: renamed when both are
// on the same file system (`sameVolume`), otherwise copied into a staging folder beside its
// final name first. Either way the package is synced before its rename and the parent after
// it, so that after a power cut the package is whole under its name or not there. Throws
// std::exception and then leaves nothing new in `parentFd`. `beforeRename` runs just before
// the rename.
hv::platform::UniqueFd PlacePackage(const boost::filesystem::path& from, int parentFd,
                                    const std::string& name, bool sameVolume,
                                    const PlacementSync& sync = SyncPlacement,
                                    const std::function<void()>& beforeRename = {});

// PlacePackage across file systems.
hv::platform::UniqueFd CopyPackageInto(const boost::filesystem::path& from, int parentFd,
                                       const std::string& name,
                                       const std::function<void()>& beforeRename = {});

} // namespace DAZodOravazore
