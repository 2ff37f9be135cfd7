/*
 * Runs one download on a thread of its own. The thread either creates a fresh download plug-in for
 * the job's server or restores one from saved plug-in state, and passes it to RunTransferTask.
 * DownloadResultCodeFor turns the plug-in's failure reasons into DownloadResultCode values. While
 * the plug-in reports Downloading, the job captures its resume state and moves the byte checkpoint
 * up to what the archive file holds. The restoring constructor reads the same keys that WriteEntry
 * writes. At the end the job reports itself finished, then deletes its temporary archive unless
 * the archive was persisted or kept for a resume.
 */
#include "packagedownloadservice/jobs/downloadjob.h"

#include <algorithm>
#include <exception>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "packagedownloadservice/executive/iexecutive.h"
#include "packagedownloadservice/jobs/resumepointpace.h"
#include "packagedownloadservice/jobs/temporarynames.h"
#include "packagedownloadservice/jobs/transferoutcome.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "plugins/pluginfactory.h"

namespace DAZodOravazore {

namespace {

// The result code a job holds from construction until Run sets it, and the code passed to
// RunTransferTask alongside the mapping.
constexpr auto kOtherFailure = static_cast<std::int32_t>(DownloadResultCode::OtherFailure);

// The archive names that the download plug-ins give: a UUID text and ".zip".
bool IsDownloadArchiveName(const std::wstring& file)
{
    // Only the last path element is tested, so the folder does not matter: a name whose stem is
    // UUID text and whose extension is exactly ".zip" passes, while "x.zip.tmp" fails because its
    // extension is ".tmp".
    const boost::filesystem::path name = boost::filesystem::path(file).filename();
    return name.extension() == ".zip" && IsUuidText(name.stem().wstring());
}

} // namespace

std::optional<std::int32_t> DownloadResultCodeFor(PluginFailureReason reason)
{
    // None and MetadataError both fall to OtherFailure; a reason missing from this switch yields
    // nullopt, which leaves the choice of code to the caller.
    switch (reason) {
    case PluginFailureReason::None:
    case PluginFailureReason::MetadataError:
        return kOtherFailure;
    case PluginFailureReason::TransferFailed:
        return static_cast<std::int32_t>(DownloadResultCode::DownloadFailed);
    case PluginFailureReason::NotEnoughDiskSpace:
        return static_cast<std::int32_t>(DownloadResultCode::NotEnoughDiskSpace);
    case PluginFailureReason::Cancelled:
        return static_cast<std::int32_t>(DownloadResultCode::Cancelled);
    case PluginFailureReason::PackageNotFound:
        return static_cast<std::int32_t>(DownloadResultCode::PackageNotFound);
    case PluginFailureReason::UnexpectedError:
        return static_cast<std::int32_t>(DownloadResultCode::UnexpectedError);
    default:
        return std::nullopt;
    }
}

CDownloadJob::CDownloadJob(const boost::uuids::uuid& uid, IExecutive* executive)
    : CTransferJob(JobType::Download, uid, executive), m_ResultCode(kOtherFailure)
{
}

// m_Resumed starts true, so Run restores the plug-in from "plugin" and RemoveTemporaryFiles checks
// the archive name; a missing "uid", "maxDownloadSpeed", "plugin" or "packageInfo" throws from get
// or get_child.
CDownloadJob::CDownloadJob(const boost::property_tree::wptree& entry, IExecutive* executive)
    : CTransferJob(JobType::Download, entry.get<boost::uuids::uuid>(L"uid"), executive),
      m_MaxDownloadSpeed(entry.get<std::uint64_t>(L"maxDownloadSpeed")),
      m_ResultCode(kOtherFailure), m_Resumed(true)
{
    // WriteEntry writes "delta" only for a non-nil delta UUID, so its absence leaves m_DeltaUID
    // nil and the delta server unset.
    if (entry.get_child_optional(L"delta")) {
        m_DeltaUID = entry.get<boost::uuids::uuid>(L"delta.uid");
        SetDeltaServer(ServerAddress::Load(entry.get_child(L"delta.address")));
    }
    m_PluginState = entry.get_child(L"plugin");
    m_PackageInfo = PackageInfo::Load(entry.get_child(L"packageInfo"));
    // The transfer base gets the same state that Run will restore the plug-in from.
    SetResumeState(m_PluginState);
}

CDownloadJob::~CDownloadJob()
{
    // The thread is joined before its files are removed, so the archive is not deleted while Run
    // may still be using it.
    StopThread(m_Thread);
    RemoveTemporaryFiles();
}

// Also takes Run down the restore path and makes RemoveTemporaryFiles remove only archive-named
// files.
void CDownloadJob::ResumeFrom(const boost::property_tree::wptree& pluginState)
{
    m_PluginState = pluginState;
    m_Resumed = true;
    SetResumeState(m_PluginState);
}

void CDownloadJob::Start()
{
    // StartThread marks the job Running before the thread exists; a second Start is logged and
    // ignored.
    StartThread(m_Thread, [this] { Run(); });
}

void CDownloadJob::Stop()
{
    StopThread(m_Thread);
}

void CDownloadJob::SetLocalFile(const std::wstring& file)
{
    std::lock_guard<std::mutex> lock(m_LocalFileMutex);
    m_LocalFile = file;
}

std::wstring CDownloadJob::GetLocalFile() const
{
    std::lock_guard<std::mutex> lock(m_LocalFileMutex);
    return m_LocalFile;
}

void CDownloadJob::SaveEntry(boost::property_tree::wptree& entry)
{
    // Writes m_PluginState as it stands; Run replaces it with the plug-in's own saved state only
    // after a failure the plug-in can resume.
    WriteEntry(entry, m_PluginState);
}

void CDownloadJob::WriteEntry(boost::property_tree::wptree& entry,
                              const boost::property_tree::wptree& pluginState)
{
    entry.put(L"JobType", static_cast<int>(m_JobType));
    entry.put(L"uid", GetUID());
    entry.put(L"maxDownloadSpeed", m_MaxDownloadSpeed);
    // The address is saved only together with the delta UUID, matching the restoring constructor,
    // which reads both or neither.
    if (!m_DeltaUID.is_nil()) {
        entry.put(L"delta.uid", m_DeltaUID);
        m_DeltaServer.Save(entry.put_child(L"delta.address", {}));
    }
    entry.put_child(L"plugin", pluginState);
    m_PackageInfo.Save(entry.put_child(L"packageInfo", {}));
}

void CDownloadJob::ReportProgress(TransferNotification notification)
{
    // Only a job without a following delta that queried a delta downloads the delta itself.
    const bool delta = m_DeltaUID.is_nil() && m_PackageInfo.isDelta;
    // A base job with a following delta (non-nil m_DeltaUID) reports baseName and
    // baseDownloadSize; a job with a nil delta UUID whose package info says isDelta reports the
    // delta's name and size.
    notification.m_Name = delta ? m_PackageInfo.deltaName : m_PackageInfo.baseName;
    notification.m_Size = delta ? m_PackageInfo.deltaDownloadSize : m_PackageInfo.baseDownloadSize;
    // Only Downloading reports move the checkpoint; every other state is passed on untouched.
    if (notification.m_State == static_cast<std::int32_t>(DownloadProgressState::Downloading)) {
        CaptureResumeState();
        AdvanceResumePoint(false);
    }
    TakeReport(notification);
    m_Executive->DownloadProgress(notification);
}

void CDownloadJob::AdvanceResumePoint(bool now)
{
    const auto time = std::chrono::steady_clock::now();
    const std::uint64_t inFile = GetBytesInFile();
    // The first megabyte is worth saving at once, without waiting for the second to pass.
    const bool firstPoint =
        m_AdvancedTo < kFirstResumePointBytes && inFile >= kFirstResumePointBytes;
    // Example: if the last advance recorded fewer bytes than kFirstResumePointBytes and the file
    // now holds at least that many, firstPoint is true and the point moves even inside the
    // interval; after that m_AdvancedTo is past the first size, so only `now` or an elapsed
    // interval passes.
    if (!now && !firstPoint && time - m_LastAdvance < kResumePointInterval) {
        return;
    }
    // Time and byte count are recorded even when the lambda below declines the change, so a
    // declined attempt also waits a full interval.
    m_LastAdvance = time;
    m_AdvancedTo = inFile;
    ChangeResumeState([inFile](boost::property_tree::wptree& state) {
        const auto total = state.get_optional<std::uint64_t>(L"totalSize");
        const auto done = state.get_optional<std::uint64_t>(L"totalDownloadedSize");
        // Only what the file holds: the checkpoint syncs the file before it names the point.
        if (!total || !done || *total == 0 || inFile > *total || inFile <= *done) {
            // Example: totalSize 1000, totalDownloadedSize 400, file holds 600: the state becomes
            // 600 and true is returned; with 400 or 1200 in the file, false leaves the state as it
            // was.
            return false;
        }
        state.put(L"totalDownloadedSize", inFile);
        return true;
    });
}

bool CDownloadJob::ArchiveGoneWithPackageInstalled()
{
    // Only a job built from saved plug-in state can find its archive gone.
    if (!m_Resumed) {
        return false;
    }
    const auto archive = m_PluginState.get_optional<std::wstring>(L"localAddress");
    boost::system::error_code error;
    // With an error code symlink_status does not throw; an error other than "not found" yields
    // status_error, not file_not_found, so it answers false and the plug-in is restored as usual.
    return archive && !archive->empty() &&
           boost::filesystem::symlink_status(boost::filesystem::path(*archive), error).type() ==
               boost::filesystem::file_not_found &&
           m_Executive->IsPackagePresent(GetUID());
}

void CDownloadJob::Run()
{
    m_State = JobState::Running;
    std::unique_ptr<IPlugin> plugin;
    try {
        // When this holds, no plug-in is made and the job ends with Failure below.
        if (ArchiveGoneWithPackageInstalled()) {
            // Killed after the installation, before its saved job was dropped: the executive
            // ends it as installed.
            Log("The archive of the restored download is gone and its package is installed",
                LogLevel::Info);
        } else {
            // A fresh plug-in uses m_Server, which the executive sets before Start.
            plugin = m_Resumed ? RestoreDownloadPlugin(this, m_PluginState)
                               : CreateDownloadPlugin(this, m_Server);
        }
        if (!plugin) {
            m_Result = JobResult::Failure;
        } else {
            // The plug-in's task is the only one counted for this job.
            SetPendingPlugins(1);
            SetActivePlugin(plugin.get());
            const TransferOutcome outcome = RunTransferTask(
                *this, *plugin, &IPlugin::StartDownload, {m_Result, m_ResultCode, false},
                DownloadResultCodeFor, kOtherFailure, m_PluginState);
            // Cleared before the plug-in is destroyed when Run returns, so the active pointer
            // never outlives it.
            SetActivePlugin(nullptr);
            m_Result = outcome.result;
            m_ResultCode = outcome.resultCode;
            // The whole archive is in its file: the saved entry says so (once the checkpoint
            // has synced it), and a restart installs it without fetching it again.
            if (m_Result == JobResult::Success) {
                AdvanceResumePoint(true);
            }
            // The saved state makes KeptPluginState non-null and stops RemoveTemporaryFiles from
            // deleting the archive.
            if (m_Result == JobResult::Failure && plugin->CanResumeAfterFailure()) {
                m_PluginState = plugin->SaveState();
                m_KeptForResume = true;
            }
        }
    } catch (const std::exception& e) {
        // m_ResultCode keeps whatever value it held before the exception.
        Log(std::string("Exception in download job: ") + e.what(), LogLevel::Error);
        m_Result = JobResult::Failure;
    }
    // Finished is set before the executive is told, as JobState requires.
    m_State = JobState::Finished;
    ReportJobFinished(*this);
    RemoveTemporaryFiles();
    // The plug-in's destructor joins its thread.
}

void CDownloadJob::RemoveTemporaryFiles()
{
    Log("Removing temporary download files", LogLevel::Trace);
    // A kept archive belongs to the executive from the end on.
    if (m_Result == JobResult::Persisted || m_KeptForResume) {
        return;
    }
    const std::wstring file = GetLocalFile();
    // A resumed job's archive was named by its saved entry: only a file named as the
    // plug-ins name archives is removed.
    if (m_Resumed && !file.empty() && !IsDownloadArchiveName(file)) {
        Log("Not removing '" + boost::filesystem::path(file).string() +
                "': not a downloaded archive",
            LogLevel::Error);
        return;
    }
    // A fresh job passes on whatever the plug-in named, including an empty name.
    RemoveTemporaryPath(*this, file);
}

} // namespace DAZodOravazore
