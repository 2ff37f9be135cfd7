/*
 * Removes what a crash can leave, each piece through its own entry point: staging folders in the
 * map package folder and in each package's deltas folder, entries with UUID names in the temporary
 * folder, and the unfinished saved jobs file. The entries are always inspected without following a
 * link (lstat or fstatat with AT_SYMLINK_NOFOLLOW) and skipped unless they belong to the effective
 * user. OwnedTemporaryNames turns the saved jobs' paths into the set that RemoveTemporaryLeftovers
 * must spare, so it has to run first. InstallStagingName and RemoveStagingIn share kStagingPrefix,
 * which is how a staging folder is recognised later.
 */
#include "packagedownloadservice/executive/startupcleanup.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/system/constants.h"
#include "packagedownloadservice/jobs/temporarynames.h"
#include "platform/folder_at.h"

namespace fs = boost::filesystem;

namespace DAZodOravazore {

namespace {

// Shared by InstallStagingName and RemoveStagingIn: if it changes, folders made under the old
// prefix are no longer recognised.
const std::string kStagingPrefix = ".hv-installing-";

// The entry's type without following a link; only entries of the service's own user.
bool OwnEntry(const fs::path& path, bool& folder)
{
    struct stat status
    {
    };
    // lstat describes a link itself, so a link is neither S_ISDIR nor S_ISREG and is refused; on
    // any refusal here `folder` keeps the caller's value.
    if (::lstat(path.c_str(), &status) != 0 || status.st_uid != ::geteuid()) {
        return false;
    }
    folder = S_ISDIR(status.st_mode);
    return folder || S_ISREG(status.st_mode);
}

// remove_all never follows a link: a link inside the tree is removed, not its target.
void RemoveEntry(const fs::path& path, const char* what, const CleanupReport& report)
{
    boost::system::error_code error;
    // The error_code overload reports a failure instead of throwing, and part of the tree may
    // already be gone by then.
    fs::remove_all(path, error);
    if (error) {
        report("Failed to remove " + std::string(what) + " '" + path.string() +
                   "': " + error.message(),
               LogLevel::Error);
    } else {
        report("Removed " + std::string(what) + " '" + path.string() + "'", LogLevel::Info);
    }
}

// Descriptor-relative: whatever a member of the users group renames or links in the map
// package folder meanwhile, nothing outside it is reached.
void RemoveStagingIn(int folderFd, const fs::path& folder, const CleanupReport& report)
{
    std::vector<std::string> names;
    // Names come from the open descriptor, so a rename of the folder's path after it was opened
    // changes nothing.
    hv::platform::ListFolderNames(folderFd, names);
    for (const std::string& name : names) {
        struct stat status
        {
        };
        // rfind at position 0 tests for a prefix: ".hv-installing-x" passes, "a.hv-installing-x"
        // does not; a link carrying the prefix fails S_ISDIR under AT_SYMLINK_NOFOLLOW and is
        // kept.
        if (name.rfind(kStagingPrefix, 0) != 0 ||
            ::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
            continue;
        }
        // The path serves only the report text; the removal itself goes through the descriptor and
        // the bare name.
        const fs::path path = folder / name;
        if (hv::platform::RemoveTreeAt(folderFd, name)) {
            report("Removed incomplete package copy '" + path.string() + "'", LogLevel::Info);
        } else {
            // The reason is read from errno straight after the failed call, before anything else
            // can change it.
            report("Failed to remove incomplete package copy '" + path.string() +
                       "': " + std::strerror(errno),
                   LogLevel::Error);
        }
    }
}

} // namespace

std::string InstallStagingName()
{
    // A fresh random UUID gives every copy its own name, so two installs never build into the same
    // folder.
    return kStagingPrefix + boost::uuids::to_string(boost::uuids::random_generator()());
}

void RemoveInstallLeftovers(const fs::path& mapPackageFolder, const CleanupReport& report)
{
    // An empty path names no folder, so nothing is opened or removed.
    if (mapPackageFolder.empty()) {
        return;
    }
    // O_PATH is enough for the *at calls made through it, and O_CLOEXEC keeps the descriptor out
    // of child processes; a folder that cannot be opened ends the cleanup silently.
    const hv::platform::UniqueFd maps(
        ::open(mapPackageFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!maps) {
        return;
    }
    RemoveStagingIn(maps.get(), mapPackageFolder, report);
    std::vector<std::string> packages;
    hv::platform::ListFolderNames(maps.get(), packages);
    for (const std::string& package : packages) {
        // A name that does not open as a folder gives an empty descriptor, and so no deltas lookup
        // and no removal.
        const hv::platform::UniqueFd folder =
            hv::platform::OpenFolderAt(maps.get(), package, O_PATH);
        const hv::platform::UniqueFd deltas =
            folder ? hv::platform::OpenFolderAt(folder.get(), DELTAS_FOLDER.string(), O_PATH)
                   : hv::platform::UniqueFd();
        if (deltas) {
            RemoveStagingIn(deltas.get(), mapPackageFolder / package / DELTAS_FOLDER, report);
        }
    }
}

std::set<std::wstring> OwnedTemporaryNames(const fs::path& temporaryFolder,
                                           const std::set<std::wstring>& jobPaths)
{
    std::set<std::wstring> owned;
    // Both sides are normalised lexically, with no file system access, so "/t/./a/x" relative to
    // "/t/" gives "a/x", and links are not resolved.
    const fs::path folder = temporaryFolder.lexically_normal();
    for (const std::wstring& text : jobPaths) {
        const fs::path relative = fs::path(text).lexically_normal().lexically_relative(folder);
        // A job path outside the folder starts with "..", and one with a different root gives an
        // empty result; neither claims a name.
        if (relative.empty() || *relative.begin() == "..") {
            continue;
        }
        // Only the first component counts: "/t/abc.zip/inner" makes "abc.zip" owned.
        const fs::path first = *relative.begin();
        owned.insert(first.wstring());
        // The archive's extraction folder carries its stem, so "abc.zip" also spares the folder
        // "abc".
        if (first.extension() == ".zip") {
            owned.insert(first.stem().wstring());
        }
    }
    return owned;
}

void RemoveTemporaryLeftovers(const fs::path& temporaryFolder, const std::set<std::wstring>& owned,
                              const CleanupReport& report)
{
    if (temporaryFolder.empty()) {
        return;
    }
    try {
        boost::system::error_code error;
        // The error_code forms end the loop on a read error instead of throwing; the catch handles
        // what the other calls throw.
        for (fs::directory_iterator it(temporaryFolder, error), end; !error && it != end;
             it.increment(error)) {
            const fs::path name = it->path().filename();
            bool isFolder = false;
            if (owned.count(name.wstring()) != 0 || !OwnEntry(it->path(), isFolder)) {
                continue;
            }
            // A folder must be named by a bare UUID, a file by a UUID followed by ".zip" or
            // ".mrf": "<uuid>.zip" goes, "notes.zip" and "<uuid>.txt" stay.
            const bool leftover =
                isFolder ? IsUuidText(name.wstring())
                         : (name.extension() == ".zip" || name.extension() == ".mrf") &&
                               IsUuidText(name.stem().wstring());
            if (leftover) {
                RemoveEntry(it->path(), "leftover temporary file(s)", report);
            }
        }
    } catch (const std::exception& e) {
        report(std::string("Exception cleaning up the temporary folder: ") + e.what(),
               LogLevel::Error);
    }
}

void RemoveSavedJobsPart(const fs::path& savedJobsFile, const CleanupReport& report)
{
    // The suffix is added to the whole name: "/s/jobs" gives "/s/jobs.part".
    const fs::path part = savedJobsFile.string() + ".part";
    bool folder = false;
    // A folder or a link under that name is left alone.
    if (OwnEntry(part, folder) && !folder) {
        RemoveEntry(part, "unfinished saved jobs file", report);
    }
}

} // namespace DAZodOravazore
