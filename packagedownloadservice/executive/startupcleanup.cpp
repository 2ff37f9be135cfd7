#include "packagedownloadservice/executive/startupcleanup.h"

#include <exception>

#include <boost/filesystem.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include "common/system/constants.h"
#include "packagedownloadservice/jobs/temporarynames.h"

namespace fs = boost::filesystem;

namespace DAZodOravazore {

namespace {

const std::string kStagingPrefix = ".hv-installing-";

// The entry's type without following a link; only entries of the service's own user.
bool OwnEntry(const fs::path& path, bool& folder)
{
    struct stat status
    {
    };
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
    fs::remove_all(path, error);
    if (error) {
        report("Failed to remove " + std::string(what) + " '" + path.string() +
                   "': " + error.message(),
               LogLevel::Error);
    } else {
        report("Removed " + std::string(what) + " '" + path.string() + "'", LogLevel::Info);
    }
}

void RemoveStagingIn(const fs::path& folder, const CleanupReport& report)
{
    boost::system::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        bool isFolder = false;
        if (it->path().filename().string().rfind(kStagingPrefix, 0) == 0 &&
            OwnEntry(it->path(), isFolder) && isFolder) {
            RemoveEntry(it->path(), "incomplete package copy", report);
        }
    }
}

} // namespace

fs::path InstallStagingFolder(const fs::path& finalFolder)
{
    return finalFolder.parent_path() /
           (kStagingPrefix + boost::uuids::to_string(boost::uuids::random_generator()()));
}

void RemoveInstallLeftovers(const fs::path& mapPackageFolder, const CleanupReport& report)
{
    if (mapPackageFolder.empty()) {
        return;
    }
    try {
        RemoveStagingIn(mapPackageFolder, report);
        boost::system::error_code error;
        for (fs::directory_iterator it(mapPackageFolder, error), end; !error && it != end;
             it.increment(error)) {
            boost::system::error_code statusError;
            const fs::path deltas = it->path() / DELTAS_FOLDER;
            if (fs::is_directory(fs::symlink_status(it->path(), statusError)) &&
                fs::is_directory(fs::symlink_status(deltas, statusError))) {
                RemoveStagingIn(deltas, report);
            }
        }
    } catch (const std::exception& e) {
        report(std::string("Exception cleaning up the map package folder: ") + e.what(),
               LogLevel::Error);
    }
}

std::set<std::wstring> OwnedTemporaryNames(const fs::path& temporaryFolder,
                                           const std::set<std::wstring>& jobPaths)
{
    std::set<std::wstring> owned;
    const fs::path folder = temporaryFolder.lexically_normal();
    for (const std::wstring& text : jobPaths) {
        const fs::path relative = fs::path(text).lexically_normal().lexically_relative(folder);
        if (relative.empty() || *relative.begin() == "..") {
            continue;
        }
        const fs::path first = *relative.begin();
        owned.insert(first.wstring());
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
        for (fs::directory_iterator it(temporaryFolder, error), end; !error && it != end;
             it.increment(error)) {
            const fs::path name = it->path().filename();
            bool isFolder = false;
            if (owned.count(name.wstring()) != 0 || !OwnEntry(it->path(), isFolder)) {
                continue;
            }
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

} // namespace DAZodOravazore
