#include "packagedownloadservice/executive/packageplacement.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include "packagedownloadservice/executive/startupcleanup.h"
#include "platform/folder_at.h"

namespace fs = boost::filesystem;
using hv::platform::UniqueFd;

namespace DAZodOravazore {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// A regular file of the package into `relative` below the staging folder (synced with the
// package before the folder is renamed into place).
void CopyFileInto(const fs::path& source, int folderFd, const fs::path& relative)
{
    const UniqueFd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status
    {
    };
    if (!in || ::fstat(in.get(), &status) != 0) {
        ThrowErrno("opening '" + source.string() + "'");
    }
    const mode_t mode = (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) ? 0755 : 0644;
    const UniqueFd out(::openat(folderFd, relative.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out) {
        ThrowErrno("creating '" + relative.string() + "'");
    }
    std::vector<char> buffer(1024 * 1024);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ThrowErrno("reading '" + source.string() + "'");
        }
        if (got == 0) {
            break;
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(out.get(), buffer.data() + written, got - written);
            if (put < 0 && errno != EINTR) {
                ThrowErrno("writing '" + relative.string() + "'");
            }
            written += put > 0 ? put : 0;
        }
    }
}

// Everything below the staging folder is reached by relative names from its descriptor: the
// folder is the service's own and nobody else may enter it until it is renamed into place.
// Links are not part of a package; their targets are never copied.
void CopyTree(const fs::path& from, int folderFd)
{
    for (fs::recursive_directory_iterator it(from), end; it != end; ++it) {
        const fs::path relative = it->path().lexically_relative(from);
        const fs::file_status status = fs::symlink_status(it->path());
        if (fs::is_directory(status)) {
            if (::mkdirat(folderFd, relative.c_str(), 0755) != 0) {
                ThrowErrno("creating '" + relative.string() + "'");
            }
        } else if (fs::is_regular_file(status)) {
            CopyFileInto(it->path(), folderFd, relative);
        }
    }
}

// The staging folder goes, but only if it is still the one the copy made.
void RemoveStaging(int parentFd, const std::string& staging, const UniqueFd& folder)
{
    if (folder) {
        hv::platform::RemoveContents(folder.get());
        if (hv::platform::IsSameEntry(parentFd, staging, folder.get())) {
            ::unlinkat(parentFd, staging.c_str(), AT_REMOVEDIR);
        }
    } else {
        ::unlinkat(parentFd, staging.c_str(), AT_REMOVEDIR);
    }
}

} // namespace

bool SyncPlacement(int fd, PlacementSyncStep step)
{
    return step == PlacementSyncStep::Package ? ::syncfs(fd) == 0 : ::fsync(fd) == 0;
}

namespace {

// The package folder, complete in `folderFd`, is synced, renamed from `from` in `fromDirFd` to
// `name` in `parentFd`, and the parent synced.
void SyncAndRename(int folderFd, int fromDirFd, const std::string& from, int parentFd,
                   const std::string& name, const PlacementSync& sync,
                   const std::function<void()>& beforeRename)
{
    if (!sync(folderFd, PlacementSyncStep::Package)) {
        ThrowErrno("syncing '" + from + "'");
    }
    if (beforeRename) {
        beforeRename();
    }
    if (!hv::platform::RenameNoReplace(fromDirFd, from, parentFd, name)) {
        ThrowErrno("renaming '" + from + "' to '" + name + "'");
    }
    // The package is in place; a failed sync of its folder only leaves the name less durable.
    const UniqueFd parent(::openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parent) {
        sync(parent.get(), PlacementSyncStep::Parent);
    }
}

UniqueFd CopyInto(const fs::path& from, int parentFd, const std::string& name,
                  const PlacementSync& sync, const std::function<void()>& beforeRename)
{
    const std::string staging = InstallStagingName();
    if (::mkdirat(parentFd, staging.c_str(), 0700) != 0) {
        ThrowErrno("creating '" + staging + "'");
    }
    UniqueFd folder = hv::platform::OpenFolderAt(parentFd, staging, O_RDONLY);
    try {
        if (!folder) {
            ThrowErrno("opening '" + staging + "'");
        }
        CopyTree(from, folder.get());
        if (::fchmod(folder.get(), 0755) != 0) {
            ThrowErrno("completing '" + staging + "'");
        }
        SyncAndRename(folder.get(), parentFd, staging, parentFd, name, sync, beforeRename);
        return folder;
    } catch (...) {
        RemoveStaging(parentFd, staging, folder);
        throw;
    }
}

} // namespace

UniqueFd PlacePackage(const fs::path& from, int parentFd, const std::string& name, bool sameVolume,
                      const PlacementSync& sync, const std::function<void()>& beforeRename)
{
    if (!sameVolume) {
        return CopyInto(from, parentFd, name, sync, beforeRename);
    }
    UniqueFd folder(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        ThrowErrno("opening '" + from.string() + "'");
    }
    SyncAndRename(folder.get(), AT_FDCWD, from.string(), parentFd, name, sync, beforeRename);
    return folder;
}

UniqueFd CopyPackageInto(const fs::path& from, int parentFd, const std::string& name,
                         const std::function<void()>& beforeRename)
{
    return CopyInto(from, parentFd, name, SyncPlacement, beforeRename);
}

} // namespace DAZodOravazore
