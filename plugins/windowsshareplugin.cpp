/*
 * Copies a map package, a metadata file and a zip archive, between a Windows share and the local
 * machine, on one worker thread per plug-in. The server-entry constructor appends the job's UUID
 * to the address and derives the metadata and archive paths; the state constructor rebuilds them
 * from a saved metadata path. Each Start method runs ThreadMain on m_Thread, and ThreadMain
 * switches on m_Task to query, download or upload, with results kept in m_State and
 * m_FailureReason. Downloads copy the archive into a unique file in the job's temporary folder.
 * Uploads fill a locked staging folder beside the package's place and then rename it into place.
 */
#include "plugins/windowsshareplugin.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <system_error>
#include <thread>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/system/system_error.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/mappackage/mappackageimpl.h"
#include "common/system/constants.h"
#include "common/system/conversions.h"
#include "common/system/systemutils.h"
#include "packagedownloadservice/jobs/transferjob.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "platform/share_path.h"
#include "plugins/pluginjobfields.h"
#include "plugins/pluginservices.h"
#include "plugins/sharestagingfolder.h"

namespace DAZodOravazore {

namespace fs = boost::filesystem;
using hv::platform::CopyProgressAnswer;

namespace {

// The length of a UUID's text: 32 hex digits and four hyphens make 36.
constexpr std::size_t kUidLength = 36;
const wchar_t* const kMetadataName = L"metadata.mrf";
const wchar_t* const kArchiveName = L"archive.zip";
// Used only to match the tail of a metadata path, where Windows separators are expected.
const wchar_t* const kMetadataSuffix = L"\\metadata.mrf";
// How often a paused copy looks at the job's requests.
constexpr std::chrono::milliseconds kPausePoll{20};

// A version-style UUID text: its variant digit is 8, 9, A or B.
bool IsUidText(const std::wstring& text)
{
    static const std::wregex uid(
        L"[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[89AB][0-9A-F]{3}-[0-9A-F]{12}",
        std::regex::icase | std::regex::optimize);
    // The size test comes first, so text that cannot match never reaches the pattern.
    return text.size() == kUidLength && std::regex_match(text, uid);
}

bool EndsWithUid(const std::wstring& text)
{
    // Only the last 36 characters are checked, so anything may come before them. Shorter text
    // fails before any substring is taken.
    return text.size() >= kUidLength && IsUidText(text.substr(text.size() - kUidLength));
}

wchar_t AsciiLower(wchar_t c)
{
    // Only ASCII letters are folded. That is enough, because the suffix it is compared with is
    // ASCII lowercase.
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Two leading backslashes, a UUID right before "\metadata.mrf" (any case; the '.' of the name
// stands for any character, as in a pattern).
bool IsMetadataPath(const std::wstring& path)
{
    const std::wstring suffix = kMetadataSuffix;
    // The minimum length is 2 for the leading backslashes, 36 for the UUID and 13 for
    // "\metadata.mrf", which makes 51.
    if (path.size() < 2 + kUidLength + suffix.size() || path.compare(0, 2, L"\\\\") != 0) {
        return false;
    }
    const std::size_t tail = path.size() - suffix.size();
    for (std::size_t index = 0; index < suffix.size(); ++index) {
        // The suffix is lowercase, so lowering the path's character makes the test
        // case-insensitive; "\METADATA.MRF" passes.
        if (suffix[index] != L'.' && AsciiLower(path[tail + index]) != suffix[index]) {
            return false;
        }
    }
    // The UUID must end exactly where the suffix begins. The length check above keeps tail -
    // kUidLength from underflowing.
    return IsUidText(path.substr(tail - kUidLength, kUidLength));
}

std::wstring UidText(const boost::uuids::uuid& uid)
{
    return NarrowToWide(boost::uuids::to_string(uid));
}

// folder\name, with one separator.
std::wstring JoinShare(const std::wstring& folder, const std::wstring& name)
{
    // A trailing '/' is accepted too, so an address written with forward slashes does not get a
    // second separator.
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) {
        return folder + name;
    }
    return folder + L'\\' + name;
}

std::string Narrow(const std::wstring& text)
{
    return WideToNarrow(text);
}

bool IsWindowsError(const std::error_code& error, hv::platform::WindowsFileError code)
{
    return error == hv::platform::MakeWindowsError(code);
}

// A share address that the file-system calls can reach without leaving its share.
bool IsReachableShareAddress(const std::wstring& address)
{
    fs::path mapped;
    const std::string narrow = Narrow(address);
    // MapSharePath reports failure through a nonzero error code, so the negation means the mapping
    // succeeded. The mapped path is then discarded.
    return hv::platform::IsShareAddress(narrow) && !hv::platform::MapSharePath(narrow, mapped);
}

// The local path of a share address; throws when the address leaves its share.
fs::path MapShare(const std::wstring& address)
{
    fs::path mapped;
    if (const std::error_code error = hv::platform::MapSharePath(Narrow(address), mapped)) {
        // The address becomes the exception's text, so the log shows which address could not be
        // mapped.
        throw std::system_error(error, Narrow(address));
    }
    return mapped;
}

// Whether the package folder on the share holds the deployed package: the same metadata and an
// archive of the same size. A complete upload renames its folder into place in one step.
bool IsSamePackage(const fs::path& present, const fs::path& deployed)
{
    boost::system::error_code error;
    // The same error object is reused. The trailing "|| error" catches a failure reading the
    // deployed archive's size, whose returned value would otherwise be compared as a size.
    const std::uintmax_t archive = fs::file_size(present / ARCHIVE_ZIP, error);
    if (error || archive != fs::file_size(deployed / ARCHIVE_ZIP, error) || error) {
        return false;
    }
    std::ifstream first((present / METADATA_MRF).string(), std::ios::binary);
    std::ifstream second((deployed / METADATA_MRF).string(), std::ios::binary);
    // The two metadata files are compared byte by byte, and the four-iterator equal also fails on
    // different lengths. A file missing or unreadable on either side makes the packages count as
    // different.
    return first && second &&
           std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
}

std::runtime_error InvalidAddress()
{
    return std::runtime_error("Invalid address for CWindowsSharePlugin");
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b)
{
    // Caps the sum at UINT64_MAX instead of wrapping, so an overflowing total asks for more space
    // than any disk has, not for a tiny amount.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

} // namespace

// What the share plug-in reads of a metadata file.
struct CWindowsSharePlugin::Metadata
{
    std::string name;
    std::string author;
    std::string description;
    boost::uuids::uuid uid{};
    boost::uuids::uuid baseUid{};
    std::uint64_t totalSize = 0;

    // Only the name, author, description, the two UIDs and the total size are kept; the other
    // outputs are locals that the library call needs. The result is the call's own, false when the
    // file cannot be read as metadata.
    bool Read(const std::wstring& file)
    {
        bool published = false;
        std::string heightMap;
        std::string terrainMap;
        MapFileList files;
        return CMapImpl::GetUnverifiedMetadataInformation(fs::path(file), name, author, description,
                                                          uid, baseUid, published, heightMap,
                                                          terrainMap, files, totalSize);
    }
};

CWindowsSharePlugin::CWindowsSharePlugin(CJob* job, const ServerAddress& server)
    : IPlugin(job, server), m_Logger(GetLogger("[PW]"))
{
    if (m_ServerAddress.m_Address.empty()) {
        throw std::runtime_error("No address set for CWindowsSharePlugin");
    }
    m_Address = m_ServerAddress.m_Address;
    // With a null job or a nil UUID the address is used as given.
    const boost::uuids::uuid uid = job ? job->GetUID() : boost::uuids::uuid{};
    if (!uid.is_nil() && !EndsWithUid(m_Address)) {
        // The UUID is appended with no separator, so an address such as "\\srv\maps\" becomes the
        // package folder "\\srv\maps\<uuid>". An address that already ends in a UUID is left as it
        // is.
        m_Address += UidText(uid);
    }
    m_MetadataPath = m_Address + L'\\' + kMetadataName;
    m_ArchivePath = m_Address + L'\\' + kArchiveName;
    // With a UUID, the metadata path must have the form "\\...\<uuid>\metadata.mrf". Without one,
    // only reachability is checked.
    if (!uid.is_nil() && !IsMetadataPath(m_MetadataPath)) {
        throw InvalidAddress();
    }
    // Rejects any address that MapSharePath cannot turn into a local path inside its share.
    if (!IsReachableShareAddress(m_MetadataPath)) {
        throw InvalidAddress();
    }
}

CWindowsSharePlugin::CWindowsSharePlugin(CJob* job, const boost::property_tree::wptree& state)
    : IPlugin(job, state), m_Logger(GetLogger("[PW]"))
{
    // get throws when "remoteAddress" is missing, so a saved entry without it fails construction.
    m_MetadataPath = state.get<std::wstring>(L"remoteAddress");
    const std::size_t separator = m_MetadataPath.find_last_of(L"\\/");
    // The package folder is everything before the last separator of either kind. With no separator
    // it stays empty, and the archive path becomes "\archive.zip".
    m_Address =
        separator == std::wstring::npos ? std::wstring() : m_MetadataPath.substr(0, separator);
    m_ArchivePath = m_Address + L'\\' + kArchiveName;
    if (!IsReachableShareAddress(m_MetadataPath)) {
        throw InvalidAddress();
    }
    // A stopped upload starts again from its deploy folder, which its job keeps.
    if (dynamic_cast<IUploadJobFields*>(job)) {
        return;
    }
    // "localAddress" is required only for a download; when it is missing, get throws.
    const std::wstring localFile = state.get<std::wstring>(L"localAddress");
    // The copy writes into this file.
    CheckResumableLocalFile(job, localFile);
    auto* fields = dynamic_cast<IDownloadJobFields*>(job);
    if (!fields) {
        throw std::runtime_error("CWindowsSharePlugin resumes downloads and uploads only");
    }
    // The resumed copy writes into the same file that the earlier run left.
    fields->SetLocalFile(localFile);
}

CWindowsSharePlugin::~CWindowsSharePlugin()
{
    // The worker is joined before the logger is released, because the worker logs through m_Logger
    // and uses this object's members.
    JoinWorker(m_Thread);
    ReleaseLogger(m_Logger);
}

void CWindowsSharePlugin::StartQuery()
{
    // All three tasks run ThreadMain on m_Thread, which switches on m_Task to choose the work.
    StartTask(PluginTask::Query, m_Thread, [this] { ThreadMain(); });
}

void CWindowsSharePlugin::StartDownload()
{
    StartTask(PluginTask::Download, m_Thread, [this] { ThreadMain(); });
}

void CWindowsSharePlugin::StartUpload()
{
    StartTask(PluginTask::Upload, m_Thread, [this] { ThreadMain(); });
}

boost::property_tree::wptree CWindowsSharePlugin::SaveState()
{
    auto state = IPlugin::SaveState();
    state.put(L"remoteAddress", m_MetadataPath);
    // An upload job saves an empty "localAddress"; the state constructor returns for an upload job
    // before reading it.
    const auto* fields = dynamic_cast<const IDownloadJobFields*>(m_Job);
    state.put(L"localAddress", fields ? fields->GetLocalFile() : std::wstring());
    return state;
}

void CWindowsSharePlugin::ThreadMain()
{
    switch (m_Task) {
    case PluginTask::Query:
        RunQuery();
        break;
    case PluginTask::Download:
        RunDownload();
        break;
    case PluginTask::Upload:
        RunUpload();
        break;
    // None does nothing and leaves the state as it is.
    case PluginTask::None:
        break;
    }
}

void CWindowsSharePlugin::Fail(PluginFailureReason reason)
{
    m_State = PluginState::Failed;
    m_FailureReason = reason;
}

bool CWindowsSharePlugin::FetchMetadata(const char* copyFailureText, Metadata& metadata)
{
    // A fresh random name in the job's temporary folder keeps two fetches from writing to the same
    // file.
    const std::wstring copy = MakeUniqueFileName(m_Job->GetTemporaryFolder(), ".mrf");
    // The copy has no progress routine and no interrupt flag, so a metadata copy cannot be paused
    // or cancelled.
    const std::error_code copyError = hv::platform::CopyFileWithProgressRoutine(
        Narrow(m_MetadataPath), Narrow(copy), {}, nullptr, hv::platform::kCopyNone);
    // Read only after a complete copy; deleted in every case.
    const bool read = !copyError && metadata.Read(copy);
    boost::system::error_code removeError;
    // The removal comes before the error checks, so no return path leaves the copy behind. A
    // failed removal is only logged.
    fs::remove(copy, removeError);
    if (removeError) {
        LogWarn(m_Logger,
                ("Error deleting the temporary metadata file: " + removeError.message()).c_str());
    }
    // A copy error is reported ahead of a read error, since a failed copy is never read.
    if (copyError) {
        LogError(m_Logger, (copyFailureText + copyError.message()).c_str());
        Fail(PluginFailureReason::TransferFailed);
        return false;
    }
    if (!read) {
        LogError(m_Logger, "Error retrieving metadata from file!");
        Fail(PluginFailureReason::MetadataError);
        return false;
    }
    return true;
}

void CWindowsSharePlugin::RunQuery()
{
    try {
        std::uint64_t metadataSize = 0;
        std::uint64_t archiveSize = 0;
        // Both statuses are fetched before either is judged, so a missing archive is found even
        // when the metadata file is present.
        const std::error_code metadataError =
            hv::platform::GetFileStatus(Narrow(m_MetadataPath), metadataSize);
        const std::error_code archiveError =
            hv::platform::GetFileStatus(Narrow(m_ArchivePath), archiveSize);
        if (metadataError || archiveError) {
            // If either file is missing, the package is not on this server: the package info is
            // cleared and the failure is PackageNotFound.
            if (IsWindowsError(metadataError, hv::platform::kErrorFileNotFound) ||
                IsWindowsError(archiveError, hv::platform::kErrorFileNotFound)) {
                m_PackageInfo.baseAlreadyPresent = false;
                m_PackageInfo.deltaAlreadyPresent = false;
                m_PackageInfo.basePackageFound = false;
                m_PackageInfo.deltaPackageFound = false;
                m_PackageInfo.isDelta = false;
                Fail(PluginFailureReason::PackageNotFound);
            } else if (metadataError) {
                // Without the package's folder this server does not have the package: no fault.
                Log(m_Logger,
                    IsWindowsError(metadataError, hv::platform::kErrorPathNotFound)
                        ? LogLevel::Info
                        : LogLevel::Error,
                    "Error checking for the package metadata file: " + metadataError.message());
            } else {
                LogError(m_Logger,
                         ("Error checking for the package archive file: " + archiveError.message())
                             .c_str());
            }
            return;
        }
        Metadata metadata;
        if (!FetchMetadata("Error copying the package metadata file: ", metadata)) {
            return;
        }
        const boost::uuids::uuid jobUid = m_Job->GetUID();
        // A non-nil base UUID marks a delta package: the job's UUID becomes the delta and the
        // metadata's base UUID the base. Otherwise the job's UUID is the base and the delta is
        // nil.
        const bool isDelta = !metadata.baseUid.is_nil();
        SetPackageInfoFromMetadata(isDelta, isDelta ? metadata.baseUid : jobUid,
                                   isDelta ? jobUid : boost::uuids::uuid{}, m_Address,
                                   metadata.totalSize, archiveSize, metadata.name, metadata.author,
                                   metadata.description);
        m_State = PluginState::Succeeded;
    } catch (const std::exception& e) {
        // The exception is only logged; m_State keeps the value it had.
        LogError(m_Logger,
                 (std::string("Exception trying to query a package: ") + e.what()).c_str());
    }
}

void CWindowsSharePlugin::ReportDownload(CTransferJob& job, std::int32_t state)
{
    // Only the UID and the state are set; every other field keeps its default.
    TransferNotification notification;
    notification.m_UID = job.GetUID();
    notification.m_State = state;
    job.ReportProgress(notification);
}

void CWindowsSharePlugin::RunDownload()
{
    auto* job = dynamic_cast<CTransferJob*>(m_Job);
    auto* fields = dynamic_cast<IDownloadJobFields*>(m_Job);
    // Both casts must succeed, because the copy needs the job's transfer requests and its local
    // file.
    if (!job || !fields) {
        LogError(m_Logger, "CWindowsSharePlugin: the job cannot download");
        Fail(PluginFailureReason::UnexpectedError);
        return;
    }
    std::uint64_t total = 0;
    try {
        // A resumed download skips the metadata fetch and the space check and keeps its saved
        // local file. total stays 0, which switches off percentage reports.
        if (!fields->IsResumed()) {
            ReportDownload(*job, static_cast<std::int32_t>(DownloadProgressState::Querying));
            Metadata metadata;
            if (!FetchMetadata("Error copying the metadata file: ", metadata)) {
                return;
            }
            std::uint64_t archiveSize = 0;
            // The archive's size feeds both the space check and the 100% mark of the progress.
            if (const std::error_code error =
                    hv::platform::GetFileStatus(Narrow(m_ArchivePath), archiveSize)) {
                throw std::system_error(error, Narrow(m_ArchivePath));
            }
            ReportDownload(*job, static_cast<std::int32_t>(DownloadProgressState::Allocating));
            std::uint64_t available = 0;
            // The space asked for is the archive's size plus the metadata's totalSize, summed
            // without wrapping.
            if (!CheckFreeDiskSpace(fs::path(job->GetTemporaryFolder()),
                                    SaturatingAdd(archiveSize, metadata.totalSize), available)) {
                LogError(m_Logger, "Not enough free hard drive space!");
                Fail(PluginFailureReason::NotEnoughDiskSpace);
                return;
            }
            // The local file is named only after the space check passes, so a failed check leaves
            // the job's file as it was.
            fields->SetLocalFile(MakeUniqueFileName(job->GetTemporaryFolder(), ".zip"));
            total = archiveSize;
        }
    } catch (const std::exception& e) {
        LogError(m_Logger,
                 (std::string("Exception trying to download a package: ") + e.what()).c_str());
        Fail(PluginFailureReason::TransferFailed);
        return;
    }
    try {
        ReportDownload(*job, static_cast<std::int32_t>(DownloadProgressState::Downloading));
        CTransferProgress progress;
        progress.m_TotalBytes = total;
        progress.m_Job = job;
        progress.m_InterruptFlag = job->InterruptFlag();
        // True only for a complete copy. False means the copy ended with a request-aborted error,
        // from its progress routine or from the interrupt flag.
        if (CopyFileWithProgress(Narrow(m_ArchivePath).c_str(),
                                 Narrow(fields->GetLocalFile()).c_str(), progress)) {
            m_State = PluginState::Succeeded;
            return;
        }
        // A save sets the stop request before the interrupt flag, so a copy that ended on the
        // interrupt of a save still sees the stop request here and ends resumable.
        if (job->IsStopRequested()) {
            Log(m_Logger, LogLevel::Info, "Data download was stopped!");
            m_State = PluginState::Stopped;
        } else if (job->IsInterrupted()) {
            Log(m_Logger, LogLevel::Info, "Data download was cancelled by user!");
            Fail(PluginFailureReason::Cancelled);
        } else {
            Log(m_Logger, LogLevel::Info, "Data download failed!");
            // Aborted while neither request is set: a failure with no specific reason.
            Fail(PluginFailureReason::None);
        }
    } catch (const std::exception& e) {
        LogError(m_Logger, (std::string("Exception downloading data: '") + e.what() + "'").c_str());
        Fail(PluginFailureReason::TransferFailed);
    }
}

void CWindowsSharePlugin::RunUpload()
{
    LogTrace(m_Logger, "Uploading package to remote server");
    auto* job = dynamic_cast<CTransferJob*>(m_Job);
    auto* fields = dynamic_cast<IUploadJobFields*>(m_Job);
    if (!job || !fields) {
        LogError(m_Logger, "CWindowsSharePlugin: the job cannot upload");
        Fail(PluginFailureReason::UnexpectedError);
        return;
    }
    // A resumed upload starts again: what a stopped one had copied was removed.
    CShareStagingFolder staging;
    std::wstring target;
    fs::path deployed;
    try {
        // False means the outcome is already set: a failure, or success when the package is
        // already in place.
        if (!PrepareUpload(*fields, staging, target, deployed)) {
            return;
        }
    } catch (const std::exception& e) {
        LogError(m_Logger,
                 (std::string("Exception trying to upload a package: ") + e.what()).c_str());
        Fail(PluginFailureReason::TransferFailed);
        // The exception may come after the staging folder was created. Remove does nothing when
        // the folder was never created.
        RemoveStaging(staging);
        return;
    }
    try {
        CopyPackage(*job, deployed, staging, target);
    } catch (const boost::system::system_error& e) {
        LogError(m_Logger,
                 (std::string("Filesystem exception trying to upload a package (while copying "
                              "files): ") +
                  e.what() + ", code " + e.code().category().name() + ":" +
                  std::to_string(e.code().value()))
                     .c_str());
        Fail(PluginFailureReason::TransferFailed);
    } catch (const std::exception& e) {
        LogError(
            m_Logger,
            (std::string("Exception trying to upload a package (while copying files): ") + e.what())
                .c_str());
        Fail(PluginFailureReason::TransferFailed);
    }
    // Runs after every outcome, success included. After a successful MoveTo, Remove does nothing
    // because the folder counts as moved.
    RemoveStaging(staging);
}

// Checks the share and the package, removes what crashed uploads left in the share's folder
// and creates the staging folder. False after setting the failure.
bool CWindowsSharePlugin::PrepareUpload(IUploadJobFields& fields, CShareStagingFolder& staging,
                                        std::wstring& target, fs::path& deployed)
{
    // This is the share folder as configured, without the UUID that the constructor appended to
    // m_Address.
    const std::wstring& server = m_ServerAddress.m_Address;
    LogTrace(m_Logger, ("Checking for server '" + Narrow(server) + "'").c_str());
    // GetFolderStatus returns an error code, and any error counts as an unreachable server.
    if (hv::platform::GetFolderStatus(Narrow(server))) {
        Fail(PluginFailureReason::RemoteServerNotFound);
        LogError(m_Logger, "Could not find remote location!");
        return false;
    }
    LogTrace(m_Logger, "Server is reachable!");
    const boost::uuids::uuid uid = m_Job->GetUID();
    if (!uid.is_nil()) {
        const std::wstring remote = JoinShare(server, UidText(uid));
        LogTrace(m_Logger,
                 ("Checking for existence of remote package '" + Narrow(remote) + "'").c_str());
        const fs::path present = MapShare(remote);
        // A rebuilt job whose earlier run renamed the folder into place just before the service
        // ended finds its own package here. Identical metadata and an archive of the same size
        // count as that upload having completed.
        if (fs::exists(present) && fields.IsRebuilt() &&
            IsSamePackage(present, fs::path(fields.GetTemporaryPackageLocation()))) {
            Log(m_Logger, LogLevel::Info,
                "The package was put in place before the service ended: upload complete");
            m_State = PluginState::Succeeded;
            // Returns false with Succeeded set, so RunUpload returns without copying anything.
            return false;
        }
        if (fs::exists(present)) {
            Fail(PluginFailureReason::PackageAlreadyOnServer);
            LogError(m_Logger, "Package already present on the remote server!");
            return false;
        }
    }
    LogTrace(m_Logger, "Package does not yet exist on the server");
    deployed = fs::path(fields.GetTemporaryPackageLocation());
    // Drops the trailing "." that a path ending in a separator yields; "/deploy/<uuid>/" has the
    // filename "." and becomes "/deploy/<uuid>".
    while (deployed.has_parent_path() && deployed.filename() == ".") {
        deployed = deployed.parent_path(); // "folder/" names the folder itself
    }
    const boost::uuids::uuid packageUid =
        boost::uuids::string_generator()(deployed.filename().string());
    if (packageUid != uid) {
        Fail(PluginFailureReason::UnexpectedError);
        LogError(m_Logger, "Mismatching package UIDs!");
        return false;
    }
    // The folder the existence check looked at, whatever the case of the deployed name.
    target = JoinShare(server, UidText(packageUid));
    const fs::path folder = MapShare(server);
    // Stale staging folders are cleared before ours is created, so one that a crashed upload of
    // this same package left does not block the new one with EEXIST.
    RemoveStaleStagingFolders(folder, [this](const std::string& name) {
        Log(m_Logger, LogLevel::Info,
            "Removed the leftover of an interrupted upload '" + name + "'");
    });
    const std::wstring stagingName = NarrowToWide(ShareStagingName(Narrow(UidText(packageUid))));
    LogTrace(m_Logger,
             ("Creating remote folder '" + Narrow(JoinShare(server, stagingName)) + "'").c_str());
    // Create also locks the folder, which makes another upload's cleanup pass over it.
    if (const std::error_code error = staging.Create(folder / Narrow(stagingName))) {
        // Any other error, including ENOENT for a folder removed before it was locked, becomes an
        // exception. Only EEXIST means a concurrent upload.
        if (error != std::errc::file_exists) {
            throw std::system_error(error, Narrow(JoinShare(server, stagingName)));
        }
        // Another upload of the package is running.
        Fail(PluginFailureReason::TemporaryPackageOnServer);
        LogError(m_Logger, "(Temporary) remote package folder already exists! Cannot start a new "
                           "upload!");
        return false;
    }
    return true;
}

// Both files into the staging folder, linked or copied, then the folder to its final name in
// one step.
void CWindowsSharePlugin::CopyPackage(CTransferJob& job, const fs::path& deployed,
                                      CShareStagingFolder& staging, const std::wstring& target)
{
    LogTrace(m_Logger, "Copying files");
    CTransferProgress progress;
    progress.m_Job = &job;
    progress.m_InterruptFlag = job.InterruptFlag();
    // The byte counts are ignored, because an upload reports no percentages.
    const auto routine = [&progress](std::uint64_t, std::uint64_t) {
        return UploadProgressRoutine(progress);
    };
    const struct
    {
        const fs::path& source;
        const wchar_t* name;
        const char* failure;
    } files[] = {{ARCHIVE_ZIP, kArchiveName, "Failed to copy archive file!"},
                 {METADATA_MRF, kMetadataName, "Failed to copy metadata file!"}};
    for (const auto& file : files) {
        // On the share's file system the deploy step's synced file becomes the share's as it
        // is: its data is not written, nor synced, a second time. A pause, a stop or a cancel
        // is seen after it, as after a copy's last chunk.
        if (staging.LinkFile(deployed / file.source, Narrow(file.name))) {
            LogTrace(m_Logger,
                     ("Linked '" + Narrow(file.name) + "' into the remote folder").c_str());
            if (UploadProgressRoutine(progress) != CopyProgressAnswer::Continue) {
                EndInterruptedUpload(job, file.failure);
                return;
            }
            continue;
        }
        // Copies into the staging folder under its own name, since MoveTo has not run yet.
        const fs::path copy = staging.Path() / Narrow(file.name);
        if (!CopyFile((deployed / file.source).c_str(), copy.c_str(), progress, routine)) {
            EndInterruptedUpload(job, file.failure);
            return;
        }
    }
    LogTrace(m_Logger, ("Renaming remote folder to '" + Narrow(target) + "'").c_str());
    // MapShare throws when the target leaves the share, and the exception reaches RunUpload's
    // handlers.
    if (const std::error_code error = staging.MoveTo(MapShare(target))) {
        // EEXIST or ENOTEMPTY means another upload put the package in place between the existence
        // check and this rename.
        if (error == std::errc::file_exists || error == std::errc::directory_not_empty) {
            Fail(PluginFailureReason::PackageAlreadyOnServer);
            LogError(m_Logger, "Package already present on the remote server!");
            return;
        }
        // Any other rename error becomes an exception, which RunUpload logs as TransferFailed.
        throw std::system_error(error, Narrow(target));
    }
    LogTrace(m_Logger, "Successfully copied package to remote server!");
    m_State = PluginState::Succeeded;
}

// A save ends the upload resumable; a cancel ends it cancelled.
void CWindowsSharePlugin::EndInterruptedUpload(CTransferJob& job, const char* failure)
{
    // The stop request is checked first because a save sets it before the interrupt flag, so a
    // saved upload ends Stopped and can resume.
    if (job.IsStopRequested()) {
        Log(m_Logger, LogLevel::Info, "Data upload was stopped!");
        m_State = PluginState::Stopped;
    } else if (job.IsInterrupted()) {
        Log(m_Logger, LogLevel::Info, "Data upload was cancelled by user!");
        Fail(PluginFailureReason::Cancelled);
    } else {
        // Neither request is set, so the file's own failure text is logged.
        LogError(m_Logger, failure);
        Fail(PluginFailureReason::TransferFailed);
    }
}

// The share keeps no half package: the staging folder goes unless it became the package.
void CWindowsSharePlugin::RemoveStaging(CShareStagingFolder& staging)
{
    // The error is only logged; the upload's outcome stays as it was set.
    if (const std::error_code error = staging.Remove()) {
        LogWarn(m_Logger,
                ("Error removing the partly uploaded package: " + error.message()).c_str());
    }
}

bool CWindowsSharePlugin::CopyFileWithProgress(const char* source, const char* target,
                                               CTransferProgress& progress)
{
    return CopyFile(source, target, progress,
                    [&progress](std::uint64_t totalSize, std::uint64_t transferred) {
                        return CopyProgressRoutine(totalSize, transferred, progress);
                    });
}

bool CWindowsSharePlugin::CopyFile(const char* source, const char* target,
                                   CTransferProgress& progress,
                                   const hv::platform::CopyProgressRoutine& routine)
{
    const std::error_code error = hv::platform::CopyFileWithProgressRoutine(
        source, target, routine, progress.m_InterruptFlag, hv::platform::kCopyRestartable);
    if (!error) {
        return true;
    }
    // A request-aborted error means the progress routine or the interrupt flag ended the copy. The
    // caller then tells stop, cancel or failure apart from the job's requests.
    if (IsWindowsError(error, hv::platform::kErrorRequestAborted)) {
        return false;
    }
    ThrowWindowsError("CopyFileEx failed with error ", error.value());
}

// An upload reports no progress; it ends on a cancel or a save and waits while paused.
CopyProgressAnswer CWindowsSharePlugin::UploadProgressRoutine(CTransferProgress& progress)
{
    // progress.m_Job is dereferenced without a check; CopyPackage always sets it.
    CTransferJob& job = *progress.m_Job;
    auto ended = [&]() -> std::optional<CopyProgressAnswer> {
        // As in EndInterruptedUpload, stop comes before interrupt, so a save's interrupt answers
        // Stop.
        if (job.IsStopRequested()) {
            return CopyProgressAnswer::Stop;
        }
        if (progress.IsInterrupted()) {
            return CopyProgressAnswer::Cancel;
        }
        return std::nullopt;
    };
    // A pause starts only when no stop or cancel is pending. It then polls every 20 ms and ends on
    // a resume, a stop or a cancel.
    if (!ended() && job.IsPauseRequested()) {
        progress.SetUploadPaused(true);
        LoggerHandle logger = GetLogger("[PW]");
        Log(logger, LogLevel::Info, "Copying paused");
        ReleaseLogger(logger);
        while (job.IsPauseRequested() && !ended()) {
            std::this_thread::sleep_for(kPausePoll);
        }
        progress.SetUploadPaused(false);
        // Uploading is reported again only when the pause ended with a resume.
        if (!ended()) {
            TransferNotification uploading;
            uploading.m_UID = job.GetUID();
            uploading.m_State = static_cast<std::int32_t>(UploadProgressState::Uploading);
            uploading.m_Size = progress.m_TotalBytes;
            job.ReportProgress(uploading);
        }
    }
    // Checked again, so a stop or cancel that arrived during the pause or its reports ends the
    // copy.
    return ended().value_or(CopyProgressAnswer::Continue);
}

CopyProgressAnswer CWindowsSharePlugin::CopyProgressRoutine(std::uint64_t /*totalFileSize*/,
                                                            std::uint64_t totalTransferred,
                                                            CTransferProgress& progress)
{
    CTransferJob* job = progress.m_Job;
    auto ended = [&]() -> std::optional<CopyProgressAnswer> {
        // Only whether the copy ends depends on this answer; RunDownload classifies the end from
        // the job's requests, not from the answer.
        if (progress.IsInterrupted()) {
            return CopyProgressAnswer::Cancel;
        }
        // Unlike the upload routine, this one allows a null job.
        if (job && job->IsStopRequested()) {
            return CopyProgressAnswer::Stop;
        }
        return std::nullopt;
    };
    if (const auto answer = ended()) {
        return *answer;
    }
    if (job && job->IsPauseRequested()) {
        progress.SetDownloadPaused(true);
        while (job->IsPauseRequested() && !ended()) {
            std::this_thread::sleep_for(kPausePoll);
        }
        progress.SetDownloadPaused(false);
        if (const auto answer = ended()) {
            return *answer;
        }
    }
    // The callback passes a running total for the copy, so the difference is the bytes since the
    // last call: totals of 4096 and then 8192 add 4096 each time.
    const std::uint64_t delta = totalTransferred - progress.m_LastReportedCount;
    progress.m_LastReportedCount = totalTransferred;
    // AddDownloaded reports nothing when m_TotalBytes is 0, as for a resumed download.
    progress.AddDownloaded(delta);
    return CopyProgressAnswer::Continue;
}

} // namespace DAZodOravazore
