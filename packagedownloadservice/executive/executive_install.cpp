// Installation of a downloaded package: extract the archive, verify the package, move it into
// the map package folder, register it and report the result.
#include <cerrno>
#include <cstdio>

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
#include "packagedownloadservice/executive/startupcleanup.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "platform/copy_with_progress.h"

namespace fs = boost::filesystem;

namespace DAZodOravazore {

namespace {

std::int32_t State(DownloadProgressState state)
{
    return static_cast<std::int32_t>(state);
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
    if (final.empty() || !MovePackage(folder, final, !baseLocation)) {
        Log("Failed to move package (from '" + folder.string() + "' into '" + final.string() +
                "')!",
            LogLevel::Error);
        fail();
        return;
    }
    if (!GrantUsersFullAccess(final.wstring())) {
        Log("Failed to set package permissions!", LogLevel::Error);
    }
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

bool CExecutive::MovePackage(const fs::path& from, const fs::path& to, bool delta)
{
    Log("Moving verified package (from '" + from.string() + "' into '" + to.string() + "')",
        LogLevel::Trace);
    boost::system::error_code error;
    if (delta) {
        const fs::path deltas = to.parent_path();
        const fs::file_status status = fs::status(deltas, error);
        if (error && status.type() != fs::file_not_found) {
            Log("Error querying package delta folder: " + error.message(), LogLevel::Error);
            return false;
        }
        if (!fs::exists(status)) {
            fs::create_directory(deltas, error);
            if (error) {
                Log("Error creating package delta folder: " + error.message(), LogLevel::Error);
                return false;
            }
        }
    }
    // Never replace what is there: the location was free when it was chosen.
    if (fs::exists(fs::symlink_status(to, error))) {
        Log("Error moving package: '" + to.string() + "' exists", LogLevel::Error);
        return false;
    }
    struct stat fromStat
    {
    };
    struct stat toStat
    {
    };
    const bool sameVolume = ::stat(from.c_str(), &fromStat) == 0 &&
                            ::stat(to.parent_path().c_str(), &toStat) == 0 &&
                            fromStat.st_dev == toStat.st_dev;
    if (sameVolume) {
        fs::rename(from, to, error);
        if (error) {
            Log("Error moving package: " + error.message(), LogLevel::Error);
            return false;
        }
    } else if (!CopyPackage(from, to)) {
        return false;
    } else if (fs::remove_all(from, error) == 0 || error) {
        Log("Failed to delete temporary package: " + error.message(), LogLevel::Warn);
    }
    RefreshPackageDirectory();
    Log("Successfully moved package", LogLevel::Trace);
    return true;
}

// Copies into a staging folder beside the target and renames it into place once complete, so
// that no half package ever appears under its final name; a crash leaves only the staging
// folder, which the next start removes.
bool CExecutive::CopyPackage(const fs::path& from, const fs::path& to)
{
    boost::system::error_code error;
    fs::path staging;
    try {
        staging = InstallStagingFolder(to);
        fs::create_directory(staging);
        for (fs::recursive_directory_iterator it(from), end; it != end; ++it) {
            const fs::path target = staging / fs::relative(it->path(), from);
            // Links are not part of a package; their targets are never copied.
            const fs::file_status status = fs::symlink_status(it->path());
            if (fs::is_directory(status)) {
                fs::create_directories(target);
            } else if (fs::is_regular_file(status)) {
                fs::create_directories(target.parent_path());
                // The platform's chunked copy: Boost's copy fails across volumes here.
                const std::error_code copied = hv::platform::CopyFileWithProgressRoutine(
                    it->path().string(), target.string(),
                    [](std::uint64_t, std::uint64_t) {
                        return hv::platform::CopyProgressAnswer::Continue;
                    },
                    nullptr, hv::platform::kCopyNone);
                if (copied) {
                    throw fs::filesystem_error(
                        it->path().string(), target,
                        boost::system::error_code(copied.value(),
                                                  boost::system::generic_category()));
                }
            }
        }
        // Never over something that appeared meanwhile.
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            throw fs::filesystem_error(
                "rename", staging, to,
                boost::system::error_code(errno, boost::system::generic_category()));
        }
        return true;
    } catch (const std::exception& e) {
        Log(std::string("Error copying package: ") + e.what(), LogLevel::Error);
        if (!staging.empty()) {
            fs::remove_all(staging, error);
        }
        return false;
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
