#include "plugins/sharestagingfolder.h"

#include <cerrno>
#include <cstdio>
#include <regex>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DAZodOravazore {

namespace fs = boost::filesystem;

namespace {

const char* const kStagingPrefix = "upload_";

std::error_code LastError()
{
    return {errno, std::generic_category()};
}

bool IsStagingName(const std::string& name)
{
    static const std::regex pattern(
        "upload_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}",
        std::regex::icase | std::regex::optimize);
    return std::regex_match(name, pattern);
}

// The folder opened and locked without waiting; none when it is locked or gone.
hv::platform::UniqueFd LockFolder(const fs::path& folder)
{
    hv::platform::UniqueFd fd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return {};
    }
    // Removed by someone who held the lock before us.
    struct stat status
    {
    };
    if (::fstat(fd.get(), &status) != 0 || status.st_nlink == 0) {
        errno = ENOENT;
        return {};
    }
    return fd;
}

// Syncs a folder's entries. File systems that cannot sync a folder (some network ones) say so
// with EINVAL; their server keeps what it acknowledged.
std::error_code SyncFolder(int folder)
{
    if (::fsync(folder) != 0 && errno != EINVAL && errno != EROFS) {
        return LastError();
    }
    return {};
}

} // namespace

std::string ShareStagingName(const std::string& uidText)
{
    return kStagingPrefix + uidText;
}

std::error_code CShareStagingFolder::Create(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), 0777) != 0) {
        return LastError();
    }
    m_Folder = folder;
    m_Lock = LockFolder(folder);
    if (!m_Lock) {
        // Taken over as a leftover between its creation and the lock: no longer ours.
        m_Moved = true;
        return std::make_error_code(std::errc::no_such_file_or_directory);
    }
    return {};
}

bool CShareStagingFolder::LinkFile(const fs::path& source, const std::string& name)
{
    struct stat folder
    {
    };
    struct stat file
    {
    };
    if (!m_Lock || ::fstat(m_Lock.get(), &folder) != 0 || ::stat(source.c_str(), &file) != 0 ||
        !S_ISREG(file.st_mode) || folder.st_dev != file.st_dev ||
        ((folder.st_mode & S_ISGID) != 0 && folder.st_gid != file.st_gid)) {
        return false;
    }
    // Any failure (no links on this file system, too many links) leaves the copy to do it.
    return ::linkat(AT_FDCWD, source.c_str(), m_Lock.get(), name.c_str(), 0) == 0;
}

std::error_code CShareStagingFolder::MoveTo(const fs::path& target)
{
    if (const std::error_code error = SyncFolder(m_Lock.get())) {
        return error;
    }
    // Never over a folder that another upload completed meanwhile, not even an empty one.
    if (::renameat2(AT_FDCWD, m_Folder.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL) {
            return LastError();
        }
        // A file system without the flag.
        boost::system::error_code error;
        if (fs::exists(target, error)) {
            return std::make_error_code(std::errc::file_exists);
        }
        if (::rename(m_Folder.c_str(), target.c_str()) != 0) {
            return LastError();
        }
    }
    m_Moved = true;
    const hv::platform::UniqueFd parent(
        ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) {
        return LastError();
    }
    return SyncFolder(parent.get());
}

std::error_code CShareStagingFolder::Remove()
{
    if (m_Moved || m_Folder.empty()) {
        return {};
    }
    boost::system::error_code error;
    fs::remove_all(m_Folder, error);
    m_Moved = true;
    return std::error_code(error.value(), std::generic_category());
}

void RemoveStaleStagingFolders(const fs::path& parent,
                               const std::function<void(const std::string& name)>& removed)
{
    boost::system::error_code error;
    const fs::directory_iterator end;
    for (fs::directory_iterator it(parent, error); !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!IsStagingName(name)) {
            continue;
        }
        const hv::platform::UniqueFd lock = LockFolder(it->path());
        if (!lock) {
            continue;
        }
        boost::system::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (!removeError) {
            removed(name);
        }
    }
}

} // namespace DAZodOravazore
