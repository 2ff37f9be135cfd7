#include "packagedownloadservice/jobs/uploadjob.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/system/constants.h"
#include "common/system/conversions.h"
#include "packagedownloadservice/deployment/deploypackage.h"
#include "packagedownloadservice/deployment/packagedeploymentexception.h"
#include "packagedownloadservice/executive/iexecutive.h"
#include "packagedownloadservice/jobs/temporarynames.h"
#include "packagedownloadservice/jobs/transferoutcome.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "plugins/pluginfactory.h"

namespace fs = boost::filesystem;

namespace DAZodOravazore {

namespace {

constexpr auto kOtherFailure = static_cast<std::int32_t>(UploadResultCode::OtherFailure);
const wchar_t* const kNotificationKey = L"notificationUid";
const wchar_t* const kPackageFolderKey = L"packageFolder";

std::int32_t DeploymentResultCode(int deploymentCode)
{
    switch (deploymentCode) {
    case 1:
        return static_cast<std::int32_t>(UploadResultCode::PackageNotPublished);
    case 4:
        return static_cast<std::int32_t>(UploadResultCode::ArchiveError);
    default:
        return static_cast<std::int32_t>(UploadResultCode::DeploymentFailed);
    }
}

// A saved deploy folder must be named by the package's UUID, as the deploy step makes it, and
// must not climb out of a folder with "..".
void CheckSavedLocation(const std::wstring& location, const boost::uuids::uuid& uid)
{
    const fs::path path(location);
    bool valid = path.filename().string() == to_string(uid);
    for (const fs::path& part : path) {
        valid = valid && part != "..";
    }
    if (!valid) {
        throw std::runtime_error("Saved upload location is not the package's deploy folder!");
    }
}

} // namespace

std::optional<std::int32_t> UploadResultCodeFor(PluginFailureReason reason)
{
    const auto code = [](UploadResultCode value) { return static_cast<std::int32_t>(value); };
    switch (reason) {
    case PluginFailureReason::Cancelled:
        return code(UploadResultCode::Cancelled);
    case PluginFailureReason::RemoteServerNotFound:
        return code(UploadResultCode::RemoteServerNotFound);
    case PluginFailureReason::PackageAlreadyOnServer:
        return code(UploadResultCode::PackageAlreadyOnServer);
    case PluginFailureReason::TemporaryPackageOnServer:
        return code(UploadResultCode::TemporaryPackageOnServer);
    case PluginFailureReason::PackageNotFound:
        return code(UploadResultCode::PackageNotFound);
    // Sending to the server failed, or the server lost what was sent before.
    case PluginFailureReason::TransferFailed:
    case PluginFailureReason::NotEnoughDiskSpace:
    case PluginFailureReason::TemporaryPackageMissing:
        return code(UploadResultCode::UploadFailed);
    case PluginFailureReason::None:
    case PluginFailureReason::MetadataError:
    case PluginFailureReason::UnexpectedError:
        return code(UploadResultCode::OtherFailure);
    }
    return std::nullopt;
}

CUploadJob::CUploadJob(const boost::uuids::uuid& uid, IExecutive* executive)
    : CTransferJob(JobType::Upload, uid, executive), m_ResultCode(kOtherFailure)
{
}

// Entries written before the notification UUID and the package folder were saved lack both.
CUploadJob::CUploadJob(const boost::property_tree::wptree& entry, IExecutive* executive)
    : CTransferJob(JobType::Upload, entry.get<boost::uuids::uuid>(L"uid"), executive),
      m_ResultCode(kOtherFailure), m_Resumed(true),
      m_NotificationUID(entry.get<boost::uuids::uuid>(kNotificationKey, boost::uuids::uuid{})),
      m_MaxUploadSpeed(entry.get<std::uint64_t>(L"maxUploadSpeed")),
      m_PackageFolder(entry.get<std::wstring>(kPackageFolderKey, std::wstring()))
{
    SetTemporaryPackageLocation(entry.get<std::wstring>(L"temporaryPackageLocation"));
    // Saved while packing: the package is packed again.
    if (!m_TemporaryPackageLocation.empty() || m_PackageFolder.empty()) {
        CheckSavedLocation(m_TemporaryPackageLocation, m_UID);
    }
    m_PackageInfo.baseName = entry.get<std::wstring>(L"packageName");
    m_Server = ServerAddress::Load(entry.get_child(L"serverAddress"));
    m_PluginState = entry.get_child(L"plugin");
    SetResumeState(m_PluginState);
}

CUploadJob::~CUploadJob()
{
    StopThread(m_Thread);
    RemoveTemporaryFiles();
}

void CUploadJob::Start()
{
    // A new upload is saved from its acceptance on: until its plug-in names a state, its entry
    // has an empty one, and the entry of one still packing has no deploy folder.
    if (!m_Resumed) {
        SetResumeState({});
    }
    StartThread(m_Thread, [this] { Run(); });
}

void CUploadJob::Stop()
{
    StopThread(m_Thread);
}

void CUploadJob::SaveEntry(boost::property_tree::wptree& entry)
{
    WriteEntry(entry, m_PluginState);
}

void CUploadJob::WriteEntry(boost::property_tree::wptree& entry,
                            const boost::property_tree::wptree& pluginState)
{
    std::lock_guard<std::mutex> lock(m_EntryMutex);
    entry.put(L"JobType", static_cast<int>(m_JobType));
    entry.put(L"uid", GetUID());
    entry.put(L"maxUploadSpeed", m_MaxUploadSpeed);
    entry.put(L"temporaryPackageLocation", m_TemporaryPackageLocation);
    entry.put(L"packageName", m_PackageInfo.baseName);
    m_Server.Save(entry.put_child(L"serverAddress", {}));
    entry.put_child(L"plugin", pluginState);
    m_PackageInfo.Save(entry.put_child(L"packageInfo", {}));
    entry.put(kNotificationKey, m_NotificationUID);
    if (!m_PackageFolder.empty()) {
        entry.put(kPackageFolderKey, m_PackageFolder);
    }
}

void CUploadJob::ReportProgress(TransferNotification notification)
{
    notification.m_UID = m_NotificationUID;
    notification.m_Name = m_PackageInfo.baseName;
    if (notification.m_Size == 0) {
        notification.m_Size = DeployedArchiveSize();
    }
    if (notification.m_State == static_cast<std::int32_t>(UploadProgressState::Uploading)) {
        CaptureResumeState();
    }
    TakeReport(notification);
    m_Executive->UploadProgress(notification);
}

std::uint64_t CUploadJob::DeployedArchiveSize()
{
    if (m_ArchiveSize == 0) {
        std::wstring location;
        {
            std::lock_guard<std::mutex> lock(m_EntryMutex);
            location = m_TemporaryPackageLocation;
        }
        boost::system::error_code error;
        const auto size = location.empty()
                              ? 0
                              : boost::filesystem::file_size(
                                    boost::filesystem::path(location) / ARCHIVE_ZIP, error);
        m_ArchiveSize = error ? 0 : size;
    }
    return m_ArchiveSize;
}

bool CUploadJob::SaveBeforeServerChange()
{
    CaptureResumeState();
    if (m_Executive->SaveTransferStateNow()) {
        return true;
    }
    Log("The upload could not be saved before it changes its server", LogLevel::Error);
    return false;
}

void CUploadJob::Run()
{
    m_State = JobState::Running;
    bool deployed = !NeedsDeployment();
    try {
        bool packed = true;
        if (!deployed) {
            // Through the job's report, so that a pause meanwhile reports Paused and its end
            // reports Deploying again.
            TransferNotification deploying;
            deploying.m_State = static_cast<std::int32_t>(UploadProgressState::Deploying);
            ReportProgress(deploying);
            packed = DeployPackage();
            deployed = packed;
        }
        if (packed) {
            RunPlugin();
        } else {
            EndStoppedPacking();
        }
    } catch (const CPackageDeploymentException& e) {
        m_Result = JobResult::Failure;
        m_ResultCode = DeploymentResultCode(e.Code());
        Log(std::string("Excepting trying to deploy package: '") + e.what() + "'", LogLevel::Error);
    } catch (const std::exception& e) {
        // A file-system failure of the deploy step, or any failure around the plug-in.
        m_Result = JobResult::Failure;
        if (!deployed) {
            m_ResultCode = static_cast<std::int32_t>(UploadResultCode::DeploymentFailed);
            Log(std::string("Excepting trying to deploy package: '") + e.what() + "'",
                LogLevel::Error);
        } else {
            Log(std::string("Exception in upload job: ") + e.what(), LogLevel::Error);
        }
    }
    m_State = JobState::Finished;
    ReportJobFinished(*this);
    RemoveTemporaryFiles();
    if (m_Resumed && !m_MadeDeployFolder && m_Result != JobResult::Persisted) {
        RemoveResumedDeployFolder();
    }
}

// The plug-in is destroyed before the executive is told.
void CUploadJob::RunPlugin()
{
    std::unique_ptr<IPlugin> plugin =
        IsResumed() ? RestoreUploadPlugin(this, m_PluginState) : CreateUploadPlugin(this, m_Server);
    if (!plugin) {
        m_Result = JobResult::Failure;
        return;
    }
    SetPendingPlugins(1);
    SetActivePlugin(plugin.get());
    const TransferOutcome outcome =
        RunTransferTask(*this, *plugin, &IPlugin::StartUpload, {m_Result, m_ResultCode, false},
                        UploadResultCodeFor, kOtherFailure, m_PluginState);
    SetActivePlugin(nullptr);
    m_Result = outcome.result;
    m_ResultCode = outcome.resultCode;
}

// A rebuilt job packs again when it was saved while packing, or when its deploy folder lost a
// file and the package folder is known. A transfer state that named the old files is dropped.
bool CUploadJob::NeedsDeployment()
{
    if (!m_Resumed) {
        return true;
    }
    if (m_PackageFolder.empty()) {
        return false;
    }
    if (!m_TemporaryPackageLocation.empty()) {
        const fs::path location(m_TemporaryPackageLocation);
        boost::system::error_code error;
        if (fs::is_regular_file(location / ARCHIVE_ZIP, error) &&
            fs::is_regular_file(location / METADATA_MRF, error)) {
            return false;
        }
        Log("Deploy folder of the saved upload is incomplete: packing again", LogLevel::Info);
        RemoveResumedDeployFolder();
        std::lock_guard<std::mutex> lock(m_EntryMutex);
        m_TemporaryPackageLocation.clear();
    }
    m_PluginState.clear();
    SetResumeState({});
    return true;
}

bool CUploadJob::PackingGate()
{
    // Polled: a pause of packing is rare and long, and the job's requests are plain flags.
    bool logged = false;
    while (IsPauseRequested() && !IsInterrupted()) {
        if (!std::exchange(logged, true)) {
            Log("Packing paused", LogLevel::Info);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (logged && !IsInterrupted()) {
        Log("Packing resumed", LogLevel::Info);
    }
    return !IsInterrupted();
}

void CUploadJob::EndStoppedPacking()
{
    if (IsStopRequested()) {
        Log("Packing stopped: the upload is saved and packs again at the next start",
            LogLevel::Info);
        m_Result = JobResult::Persisted;
    } else {
        Log("Packing cancelled", LogLevel::Info);
        m_Result = JobResult::Failure;
        m_ResultCode = static_cast<std::int32_t>(UploadResultCode::Cancelled);
    }
    RemoveTemporaryPath(*this, m_TemporaryFolder);
    m_MadeDeployFolder = false;
}

bool CUploadJob::DeployPackage()
{
    const fs::path folder =
        fs::path(m_TemporaryFolder) / to_string(boost::uuids::random_generator()());
    fs::create_directories(folder);
    m_MadeDeployFolder = true;
    SetTemporaryFolder(folder.wstring());
    Log("Deploying package to temporary folder '" + folder.string() + "'", LogLevel::Trace);
    fs::path location = folder;
    boost::uuids::uuid packageUid{};
    std::string name;
    const int result = ::DeployPackage(fs::path(m_PackageFolder), location, &packageUid, &name,
                                       [this] { return PackingGate(); });
    if (result == kDeploymentStopped) {
        return false;
    }
    if (result != 0) {
        throw CPackageDeploymentException(
            "Error trying to deploy package: " + std::to_string(result), result);
    }
    const boost::uuids::uuid deployedUid =
        boost::uuids::string_generator()(location.filename().string());
    // The saved entry names the deploy folder only once its files, and the folders naming
    // them, are on disk: after a power cut a restored upload never sends a cut archive.
    for (const fs::path& path : {location / ARCHIVE_ZIP, location / METADATA_MRF, location, folder,
                                 folder.parent_path()}) {
        if (!m_Executive->SyncToDisk(path.wstring())) {
            throw std::runtime_error("Could not sync '" + path.string() + "' to disk");
        }
    }
    {
        // The saved entry reads these meanwhile.
        std::lock_guard<std::mutex> lock(m_EntryMutex);
        SetTemporaryPackageLocation(location.wstring());
        m_PackageInfo.uidBase = packageUid;
        m_PackageInfo.baseName = NarrowToWide(name);
        if (GetUID().is_nil()) {
            SetUID(deployedUid);
        }
    }
    if (GetUID() != deployedUid) {
        throw CPackageDeploymentException("Mismatching package UIDs!", 5);
    }
    // The entry now names the complete deploy folder.
    m_Executive->TransferStateChanged();
    return true;
}

// Only the folder that the deploy step made is removed: a rebuilt job, or one whose deploy
// step failed before making it, removes nothing.
void CUploadJob::RemoveTemporaryFiles()
{
    Log("Removing temporary upload files", LogLevel::Trace);
    if (m_Result == JobResult::Persisted || !m_MadeDeployFolder) {
        return;
    }
    RemoveTemporaryPath(*this, m_TemporaryFolder);
}

// A rebuilt job's deploy folder lies in the folder that the deploy step made for it: named by
// a UUID, directly in the temporary folder that the executive gives the job. Only such a folder
// is removed; a saved location elsewhere is left alone.
void CUploadJob::RemoveResumedDeployFolder()
{
    if (m_TemporaryPackageLocation.empty() || m_TemporaryFolder.empty()) {
        return;
    }
    const fs::path root = fs::path(m_TemporaryPackageLocation).parent_path();
    boost::system::error_code parentError;
    boost::system::error_code folderError;
    const fs::path parent = fs::canonical(root.parent_path(), parentError);
    const fs::path temporary = fs::canonical(fs::path(m_TemporaryFolder), folderError);
    if (parentError || folderError || parent != temporary ||
        !IsUuidText(root.filename().wstring())) {
        Log("Not removing '" + root.string() + "': not a deploy folder in the temporary folder",
            LogLevel::Error);
        return;
    }
    RemoveTemporaryPath(*this, root.wstring());
}

} // namespace DAZodOravazore
