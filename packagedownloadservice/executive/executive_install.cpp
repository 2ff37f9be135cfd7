// Installation of a downloaded package: extract the archive, verify the package, move it into
// the map package folder, register it and report the result.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/mappackage/imapdirectory.h"
#include "common/mappackage/imappackage.h"
#include "common/mappackage/mapdirectoryexception.h"
#include "common/mappackage/mappackageimpl.h"
#include "common/system/constants.h"
#include "common/system/conversions.h"
#include "common/system/systemutils.h"
#include "common/zip/ziparchive.h"
#include "packagedownloadservice/executive/executive.h"
#include "packagedownloadservice/executive/extractionspace.h"
#include "packagedownloadservice/executive/finishoutcomes.h"
#include "packagedownloadservice/executive/packageplacement.h"
#include "packagedownloadservice/executive/startupcleanup.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "platform/folder_at.h"
#include "platform/group_access.h"

namespace fs = boost::filesystem;
using hv::platform::UniqueFd;

namespace DAZodOravazore {

namespace {

std::int32_t State(DownloadProgressState state)
{
    return static_cast<std::int32_t>(state);
}

std::string ErrnoText()
{
    return std::strerror(errno);
}

// A package name from a server becomes one folder name: it must not name another folder.
bool IsPlainFolderName(const std::wstring& name)
{
    return !name.empty() && name != L"." && name != L".." &&
           name.find_first_of(L"/\\") == std::wstring::npos && name.find(L'\0') == name.npos;
}

} // namespace

void CExecutive::CompleteDownload(const DownloadJobData& job)
{
    const PackageInfo& info = job.info;
    // A base that its delta follows carries the delta's package information.
    const bool baseLocation = !(info.isDelta && job.deltaUID.is_nil());
    // Installed already, by this very download before a crash that came before its saved job
    // was dropped: it ends as installed instead of being installed a second time.
    if (const fs::path installed = InstalledPackageFolder(job.uid); !installed.empty()) {
        Log("Package " + boost::uuids::to_string(job.uid) + " is installed already in '" +
                installed.string() + "'",
            LogLevel::Info);
        const UniqueFd placed = OpenBelowMapFolder(installed);
        if (placed) {
            GrantPackageAccess(placed.get(), installed);
        } else {
            Log("Failed to set package permissions!", LogLevel::Error);
        }
        // An extraction left by the interrupted installation.
        const fs::path archive(job.localFile);
        if (archive.has_extension()) {
            RemoveFiles(archive.parent_path() / archive.stem());
        }
        EndInstalledDownload(job, baseLocation);
        return;
    }

    const fs::path archive(job.localFile);
    const fs::path final = ComputeFinalPackageLocation(info, baseLocation);
    Log("Downloaded package into '" + archive.string() + "', final location '" + final.string() +
            "'",
        LogLevel::Trace);

    fs::path folder;
    const auto fail = [&](DownloadResultCode code = DownloadResultCode::OtherFailure) {
        FinishFailedDownload(job, static_cast<std::int32_t>(code));
        RemoveFiles(folder);
    };
    ReportDownloadState(job.uid, State(DownloadProgressState::Extracting));
    const ExtractResult extracted = DecompressPackage(archive, final, folder);
    if (extracted != ExtractResult::Extracted) {
        Log("Failed to decompress package (path was '" + folder.string() + "')!", LogLevel::Error);
        fail(extracted == ExtractResult::NotEnoughSpace ? DownloadResultCode::NotEnoughDiskSpace
                                                        : DownloadResultCode::OtherFailure);
        return;
    }
    ReportDownloadState(job.uid, State(DownloadProgressState::Verifying));
    if (!VerifyPackage(folder, job.uid)) {
        Log("Failed to verify package (path was '" + folder.string() + "')!", LogLevel::Error);
        fail();
        return;
    }
    ReportDownloadState(job.uid, State(DownloadProgressState::Moving));
    UniqueFd placed;
    if (final.empty() || !MovePackage(folder, final, !baseLocation, placed)) {
        Log("Failed to move package (from '" + folder.string() + "' into '" + final.string() +
                "')!",
            LogLevel::Error);
        fail();
        return;
    }
    GrantPackageAccess(placed.get(), final);
    EndInstalledDownload(job, baseLocation);
}

void CExecutive::EndInstalledDownload(const DownloadJobData& job, bool baseLocation)
{
    const PackageInfo& info = job.info;
    if (!job.deltaUID.is_nil()) {
        PackageInfo next = info;
        next.baseAlreadyPresent = IsPackagePresent(next.uidBase);
        if (!next.baseAlreadyPresent) {
            Log("Downloaded map package did not register with map directory!", LogLevel::Error);
            FinishFailedDownload(job, static_cast<std::int32_t>(DownloadResultCode::OtherFailure));
            return;
        }
        DownloadDeltaPackage(job.deltaUID, job.deltaServer, next);
    }
    if (baseLocation) {
        StartWaitingDeltas(job.uid);
    }
    ++m_DownloadedPackages;
    m_DownloadedBytes += baseLocation ? info.baseDownloadSize : info.deltaDownloadSize;
    ReportDownloadState(job.uid, State(DownloadProgressState::Finished));
    // A base whose delta follows ends only for clients that asked for the base itself: the
    // delta's clients wait for the delta's result.
    m_ServerCommunication->FinishDownload(job.uid, job.resultCode,
                                          job.deltaUID.is_nil() ? OUTCOME_SUCCESS : OUTCOME_NONE);
}

// Empty when the package has no safe place: a name that would leave its folder, or a delta
// whose base is not installed (its folder would be the map package folder itself).
fs::path CExecutive::ComputeFinalPackageLocation(const PackageInfo& info, bool baseLocation)
{
    Log("Computing final package location", LogLevel::Trace);
    fs::path location;
    if (m_MapPackagePath.empty()) {
        Log("Map Package Directory does not exist!", LogLevel::Error);
        return {};
    }
    if (baseLocation || !info.isDelta) {
        if (!IsPlainFolderName(info.baseName)) {
            Log("Invalid package name '" + WideToNarrow(info.baseName) + "'!", LogLevel::Error);
            return {};
        }
        location = fs::path(m_MapPackagePath) / info.baseName;
    } else {
        if (!IsPlainFolderName(info.deltaName)) {
            Log("Invalid package name '" + WideToNarrow(info.deltaName) + "'!", LogLevel::Error);
            return {};
        }
        const IMapPackage* base = nullptr;
        try {
            base = m_MapDirectory->GetMapPackage(info.uidBase);
        } catch (const CMapDirectoryException& e) {
            Log(std::string("CMapDirectoryException! ") + e.what(), LogLevel::Error);
        }
        if (!base) {
            Log("Base package of the delta is not installed!", LogLevel::Error);
            return {};
        }
        location = base->GetPackageDirectory(true) / DELTAS_FOLDER / info.deltaName;
    }
    boost::system::error_code error;
    if (fs::exists(location, error)) {
        Log("Final location exists, retrying", LogLevel::Trace);
        location += " [downloaded]";
        if (fs::exists(location, error)) {
            Log("Final location exists, retrying", LogLevel::Trace);
            try {
                location += boost::uuids::to_string(boost::uuids::random_generator()());
            } catch (const std::exception& e) {
                Log(e.what(), LogLevel::Error);
                return {};
            }
        }
    }
    Log("Final package location: '" + location.string() + "'", LogLevel::Trace);
    return location;
}

CExecutive::ExtractResult CExecutive::DecompressPackage(const fs::path& archive,
                                                        const fs::path& target, fs::path& folder)
{
    Log("Decompressing downloaded package", LogLevel::Trace);
    folder = archive.parent_path() / archive.stem();
    try {
        if (folder == archive) {
            throw std::runtime_error("Archive has no extension: '" + archive.string() + "'");
        }
        // Files left by an earlier attempt must not become part of this package.
        if (fs::exists(folder)) {
            fs::remove_all(folder);
        }
        // Extraction writes no more than the archive declares: a package that cannot fit
        // fails before anything is written.
        std::string shortage;
        if (!HasRoomFor(ZipArchive::UncompressedSize(archive),
                        {archive.parent_path(), target.parent_path()}, shortage)) {
            Log("Not enough disk space to extract the package: " + shortage, LogLevel::Error);
            return ExtractResult::NotEnoughSpace;
        }
        fs::create_directory(folder);
        ZipArchive::Extract(archive, folder);
        return ExtractResult::Extracted;
    } catch (const std::exception& e) {
        Log(e.what(), LogLevel::Error);
        return IsDiskFull(e) ? ExtractResult::NotEnoughSpace : ExtractResult::Failed;
    }
}

bool CExecutive::VerifyPackage(const fs::path& folder, const boost::uuids::uuid& uid)
{
    Log("Verifying downloaded package (path '" + folder.string() + "')", LogLevel::Trace);
    try {
        const CMapImpl package(folder / METADATA_MRF, m_MapDirectory.get());
        // Another package than the one asked for would be installed and reported as it.
        if (package.GetUID() != uid) {
            Log("Downloaded package is " + boost::uuids::to_string(package.GetUID()) +
                    ", not the requested " + boost::uuids::to_string(uid),
                LogLevel::Error);
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        Log(e.what(), LogLevel::Error);
        return false;
    }
}

bool CExecutive::MovePackage(const fs::path& from, const fs::path& to, bool delta, UniqueFd& placed)
{
    Log("Moving verified package (from '" + from.string() + "' into '" + to.string() + "')",
        LogLevel::Trace);
    // Every folder on the way is reached from the map package folder's descriptor, one name
    // at a time and never through a link: members of the users group may write in the
    // package folders, and nothing they link there may take the package elsewhere.
    const std::string name = to.filename().string();
    if (name.empty() || name == "." || name == "..") {
        Log("Error moving package: '" + to.string() + "' names no folder", LogLevel::Error);
        return false;
    }
    UniqueFd parent;
    if (delta) {
        const UniqueFd base = OpenBelowMapFolder(to.parent_path().parent_path());
        if (!base) {
            Log("Error querying package base folder: " + ErrnoText(), LogLevel::Error);
            return false;
        }
        const bool made = ::mkdirat(base.get(), DELTAS_FOLDER.c_str(), 0777) == 0;
        if (!made && errno != EEXIST) {
            Log("Error creating package delta folder: " + ErrnoText(), LogLevel::Error);
            return false;
        }
        parent = hv::platform::OpenFolderAt(base.get(), DELTAS_FOLDER.string(), O_PATH);
        if (!parent) {
            Log("Error querying package delta folder: " + ErrnoText(), LogLevel::Error);
            return false;
        }
        // A new "deltas" folder is opened to the users group like the base that holds it, so
        // that members may add, rename and remove deltas there.
        if (made) {
            GrantPackageAccess(parent.get(), to.parent_path());
        }
    } else {
        parent = OpenBelowMapFolder(to.parent_path());
        if (!parent) {
            Log("Error moving package: " + ErrnoText(), LogLevel::Error);
            return false;
        }
    }
    struct stat status
    {
    };
    // Never replace what is there: the location was free when it was chosen.
    if (::fstatat(parent.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        Log("Error moving package: '" + to.string() + "' exists", LogLevel::Error);
        return false;
    }
    struct stat fromStat
    {
    };
    struct stat parentStat
    {
    };
    const bool sameVolume = ::stat(from.c_str(), &fromStat) == 0 &&
                            ::fstat(parent.get(), &parentStat) == 0 &&
                            fromStat.st_dev == parentStat.st_dev;
    try {
        placed = PlacePackage(from, parent.get(), name, sameVolume, m_PlacementSync);
    } catch (const std::exception& e) {
        Log(std::string(sameVolume ? "Error moving package: " : "Error copying package: ") +
                e.what(),
            LogLevel::Error);
        return false;
    }
    boost::system::error_code error;
    if (!sameVolume && (fs::remove_all(from, error) == 0 || error)) {
        Log("Failed to delete temporary package: " + error.message(), LogLevel::Warn);
    }
    RefreshPackageDirectory();
    Log("Successfully moved package", LogLevel::Trace);
    return true;
}

UniqueFd CExecutive::OpenBelowMapFolder(const fs::path& folder)
{
    const fs::path maps(m_MapPackagePath);
    const fs::path relative = folder.lexically_relative(maps);
    UniqueFd mapsFd(::open(maps.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!mapsFd || relative == ".") {
        return mapsFd;
    }
    if (relative.empty()) {
        errno = EINVAL;
        return {};
    }
    return hv::platform::OpenFolderBelow(mapsFd.get(), relative, O_PATH);
}

fs::path CExecutive::InstalledPackageFolder(const boost::uuids::uuid& uid)
{
    try {
        if (const IMapPackage* package = m_MapDirectory->GetMapPackage(uid)) {
            return package->GetPackageDirectory(false);
        }
    } catch (const std::exception& e) {
        Log(std::string("CMapDirectoryException! ") + e.what(), LogLevel::Error);
    }
    return {};
}

void CExecutive::GrantPackageAccess(int folderFd, const fs::path& folder)
{
    const hv::platform::GroupGrant grant =
        hv::platform::GrantGroupAccessAt(folderFd, hv::platform::UsersGroupName(), folder.string());
    if (grant.linkedFiles != 0) {
        Log("Left " + std::to_string(grant.linkedFiles) +
                " file(s) with more than one link without the users group's access in '" +
                folder.string() + "'",
            LogLevel::Warn);
    }
    if (grant.failed != 0) {
        Log("Could not open " + std::to_string(grant.failed) +
                " entr(y/ies) to the users group, the first '" + grant.firstFailed + "'",
            LogLevel::Warn);
    }
    if (!grant.Complete()) {
        Log("Failed to set package permissions!", LogLevel::Error);
    }
}

void CExecutive::RemoveFiles(const fs::path& path)
{
    boost::system::error_code error;
    if (path.empty() || !fs::exists(fs::symlink_status(path, error))) {
        return;
    }
    fs::remove_all(path, error);
    if (error) {
        Log("Failed to remove file(s) '" + path.string() + "':" + error.message(), LogLevel::Error);
    }
}

} // namespace DAZodOravazore
