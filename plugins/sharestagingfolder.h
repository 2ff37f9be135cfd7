#pragma once
// The folder on a share that an upload fills before it is renamed to the package's own name:
// "upload_<package UUID>" beside where the package belongs. The upload holds an exclusive lock
// on the folder while it writes; a folder of that form that nobody holds is what an upload
// that crashed left behind.
#include <functional>
#include <string>
#include <system_error>

#include <boost/filesystem/path.hpp>

#include "platform/unique_fd.h"

namespace DAZodOravazore {

// "upload_" and the UUID text.
std::string ShareStagingName(const std::string& uidText);

class CShareStagingFolder
{
public:
    // Creates `folder` (not its parents) and locks it. Fails with EEXIST when the folder
    // exists, and with ENOENT when it is removed before it is locked.
    std::error_code Create(const boost::filesystem::path& folder);
    // Puts `source` into the folder as `name` without writing its data again: a hard link,
    // when the source lies on the share's file system and the link looks as a copy would (a
    // folder that hands its group to new files must not hold a file of another group). False
    // when the caller has to copy; the source's data must already be on disk.
    bool LinkFile(const boost::filesystem::path& source, const std::string& name);
    // Syncs the folder's entries, renames it to `target`, which must not exist (EEXIST or
    // ENOTEMPTY otherwise), and syncs the folder that now names it: the package counts only
    // once all its files are on disk, and stays counted over a power cut.
    std::error_code MoveTo(const boost::filesystem::path& target);
    // Removes the folder with everything in it, unless it was moved.
    std::error_code Remove();
    const boost::filesystem::path& Path() const { return m_Folder; }

private:
    boost::filesystem::path m_Folder;
    hv::platform::UniqueFd m_Lock;
    bool m_Moved = false;
};

// Removes the staging folders in `parent` that no running upload holds and calls `removed`
// with the name of each. A folder that cannot be removed is left for the next upload.
void RemoveStaleStagingFolders(const boost::filesystem::path& parent,
                               const std::function<void(const std::string& name)>& removed);

} // namespace DAZodOravazore
