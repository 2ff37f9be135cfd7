/*
 * Gathers the files a deployment archives and checks each one against the package folder. Listed
 * names are normalized and refused at once if absolute, then the actors folder is walked, and
 * every path in the sorted set is finally resolved through its links and must stay below the
 * canonical package folder. The first path that fails stops the check and is returned as refused.
 */
#include "packagedownloadservice/deployment/deploymentfileset.h"

#include <algorithm>
#include <set>
#include <string>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include "common/system/constants.h"

namespace fs = boost::filesystem;

namespace {

// True when `file`, with every symbolic link resolved, lies below `realFolder`.
bool ResolvesInside(const fs::path& realFolder, const fs::path& file)
{
    boost::system::error_code error;
    const fs::path real = fs::weakly_canonical(file, error);
    if (error) {
        return false;
    }
    // Compares component by component: the folder must be a full prefix and the file must have at
    // least one more component. Example: /p with /p/a is inside; /p with /p or with /pa is not.
    const auto mismatch =
        std::mismatch(realFolder.begin(), realFolder.end(), real.begin(), real.end());
    return mismatch.first == realFolder.end() && mismatch.second != real.end();
}

// A listed name as a relative path: names written on Windows separate with '\'.
fs::path ListedPath(const fs::path& listed)
{
    std::string name = listed.string();
    // Example: 'maps\a.txt' becomes 'maps/a.txt'; lexically_normal folds 'a/../' parts, but a
    // leading '..' stays and is caught later by ResolvesInside.
    std::replace(name.begin(), name.end(), '\\', '/');
    return fs::path(name).lexically_normal();
}

} // namespace

DeploymentFileSet CollectDeploymentFiles(const fs::path& packageFolder,
                                         const MapFileList& listedFiles)
{
    DeploymentFileSet result;
    std::set<fs::path> files;
    for (const auto& listed : listedFiles) {
        const fs::path relative = ListedPath(listed.first);
        if (relative.has_root_directory() || relative.has_root_name()) {
            result.refused = relative;
            return result;
        }
        files.insert(packageFolder / relative);
    }
    const fs::path actors = packageFolder / ACTORS_FOLDER;
    if (fs::exists(actors)) {
        for (fs::recursive_directory_iterator it(actors), end; it != end; ++it) {
            boost::system::error_code error;
            // With the error overload, an entry whose status cannot be read is left out instead of
            // throwing.
            if (fs::is_regular_file(it->path(), error)) {
                files.insert(it->path()); // packageFolder / "actors" / ...
            }
        }
    }

    // canonical throws when the package folder does not exist or cannot be resolved.
    const fs::path realFolder = fs::canonical(packageFolder);
    for (const fs::path& file : files) {
        if (!ResolvesInside(realFolder, file)) {
            result.refused = file;
            break;
        }
        result.files.push_back(file);
    }
    return result;
}
