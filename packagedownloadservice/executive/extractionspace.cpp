/*
 * Checks free space on the volumes that will receive an extracted package, and tells apart
 * exceptions that come from a full volume or quota. The free-space check works on folders that may
 * not exist yet by measuring their nearest existing ancestor.
 */
#include "packagedownloadservice/executive/extractionspace.h"

#include <cerrno>

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>

#include "common/system/systemutils.h"
#include "common/zip/ziparchiveexception.h"

namespace fs = boost::filesystem;

namespace DAZodOravazore {

namespace {

// Climbs parent by parent. For example, for /data/a/b where only /data exists, it returns /data.
// It returns an empty path when no part of the path exists; the error_code keeps exists from
// throwing.
fs::path NearestExisting(fs::path folder)
{
    boost::system::error_code error;
    while (!folder.empty() && !fs::exists(folder, error)) {
        folder = folder.parent_path();
    }
    return folder;
}

bool IsNoSpaceError(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

} // namespace

// Folders without any existing ancestor are skipped. The check stops at the first volume that is
// short, and CheckFreeDiskSpace reports the available byte count that goes into the message.
bool HasRoomFor(std::uint64_t size, const std::vector<fs::path>& folders, std::string& shortage)
{
    for (const fs::path& folder : folders) {
        const fs::path existing = NearestExisting(folder);
        if (existing.empty()) {
            continue;
        }
        std::uint64_t available = 0;
        if (!CheckFreeDiskSpace(existing, size, available)) {
            shortage = "'" + existing.string() + "' has " + std::to_string(available) +
                       " bytes available, the package needs " + std::to_string(size);
            return false;
        }
    }
    return true;
}

// Both ENOSPC and EDQUOT count as full, whether they are reported by the zip writer or by
// Boost.Filesystem.
bool IsDiskFull(const std::exception& failure)
{
    if (const auto* write = dynamic_cast<const ZipArchive::ZipWriteException*>(&failure)) {
        return IsNoSpaceError(write->SystemError());
    }
    if (const auto* system = dynamic_cast<const fs::filesystem_error*>(&failure)) {
        return IsNoSpaceError(system->code().value());
    }
    return false;
}

} // namespace DAZodOravazore
