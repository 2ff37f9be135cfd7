// The query and download tasks of the libcurl plug-ins.
#include <chrono>
#include <cstdio>

#include <boost/filesystem.hpp>
#include <boost/uuid/uuid.hpp>

#include "common/mappackage/mappackageimpl.h"
#include "common/system/conversions.h"
#include "common/system/systemutils.h"
#include "packagedownloadservice/jobs/transferjob.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "plugins/curlpluginbase.h"
#include "plugins/downloadtarget.h"
#include "plugins/pluginjobfields.h"
#include "plugins/pluginservices.h"

namespace DAZodOravazore {

namespace fs = boost::filesystem;

namespace {

// Used as CURLOPT_BUFFERSIZE only for an archive transfer with no speed limit; 524288 bytes is 512
// KiB.
constexpr long kReceiveBuffer = 524288;
// A metadata document is read whole into memory: a server cannot make it larger than this.
constexpr std::uint64_t kMetadataLimit = 32 * 1024 * 1024;

// The metadata fields a task keeps. A nil baseUid marks a package that is not a delta.
struct MetadataValues
{
    std::string name;
    std::string author;
    std::string description;
    boost::uuids::uuid baseUid{};
    std::uint64_t totalSize = 0;
};

// Reads the file without verifying it and keeps only the values above; the other outputs are
// discarded. Returns the reader's verdict.
bool ReadMetadata(const std::wstring& file, MetadataValues& values)
{
    boost::uuids::uuid uid{};
    bool published = false;
    std::string heightMap;
    std::string terrainMap;
    MapFileList files;
    return CMapImpl::GetUnverifiedMetadataInformation(
        fs::path(WideToNarrow(file)), values.name, values.author, values.description, uid,
        values.baseUid, published, heightMap, terrainMap, files, values.totalSize);
}

// Removes a temporary file that is still there when the task ends, whichever way it ends.
class TemporaryFile
{
public:
    explicit TemporaryFile(std::wstring path) : m_Path(std::move(path)) {}
    // The error is ignored so that an already removed file is no failure and the destructor never
    // throws, even while an exception unwinds.
    ~TemporaryFile()
    {
        boost::system::error_code ignored;
        fs::remove(fs::path(WideToNarrow(m_Path)), ignored);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::wstring& Path() const { return m_Path; }

private:
    std::wstring m_Path;
};

// Sends only the job's UID and the new state; the state is cast to the notification's integer
// field.
void ReportDownload(CTransferJob& job, DownloadProgressState state)
{
    TransferNotification notification;
    notification.m_UID = job.GetUID();
    notification.m_State = static_cast<std::int32_t>(state);
    job.ReportProgress(notification);
}

// An HTTP status of 400 or more: the server has no such file, whatever it sent with it.
bool IsHttpErrorStatus(CURL* curl)
{
    // A failed getinfo leaves the status at 0, which counts as no error.
    long status = 0;
    return curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 400;
}

} // namespace

// The metadata request and the size probe that a query and a fresh download share.
struct CCURLPluginBase::PackageProbe
{
    enum class Outcome
    {
        Found,
        Refused,       // an option or call was refused (logged): the task ends without a verdict
        RequestFailed, // the metadata request failed
        MetadataError, // the metadata file is unreadable
        NoArchiveSize, // the server reports no archive length
        Abandoned,     // the job abandoned the request
    };
    // Refused is the default, so every early return in ProbePackage that sets no outcome means a
    // refused option or call.
    Outcome outcome = Outcome::Refused;
    CURLcode requestResult = CURLE_OK;
    MetadataValues metadata;
    curl_off_t archiveLength = 0;
};

CCURLPluginBase::PackageProbe CCURLPluginBase::ProbePackage(CURL* curl, char* errorBuffer,
                                                            const std::wstring& metadataFile)
{
    PackageProbe probe;
    // No job is attached, so Write never pauses for this target. The limit caps the metadata at
    // kMetadataLimit; a larger answer makes Write return 0 and the request fails.
    CDownloadTarget target(kMetadataLimit);
    if (!LimitStalls(curl, true) ||
        CheckCurlResult(
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CDownloadTarget::WriteCallback)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target)) ||
        CheckCurlResult(
            curl_easy_setopt(curl, CURLOPT_URL, EscapeUrl(WideToNarrow(m_MetadataUrl)).c_str()))) {
        return probe;
    }
    // Throws when the file cannot be created; the exception leaves the task.
    target.OpenNew(metadataFile);
    // Cleared so that a message from an earlier request is not reported for this one.
    errorBuffer[0] = '\0';
    probe.requestResult = PerformRequest(curl, AbandonCheck());
    // Closing flushes the buffered bytes before ReadMetadata opens the file. Close throws if a
    // write failed.
    target.Close();
    if (WasAbandoned(probe.requestResult)) {
        probe.outcome = PackageProbe::Outcome::Abandoned;
        return probe;
    }
    if (probe.requestResult != CURLE_OK) {
        probe.outcome = PackageProbe::Outcome::RequestFailed;
        return probe;
    }
    // The metadata file is left on disk here; the caller's TemporaryFile removes it.
    if (!ReadMetadata(metadataFile, probe.metadata)) {
        probe.outcome = PackageProbe::Outcome::MetadataError;
        return probe;
    }
    target.CloseAndDelete();
    // The write callback still points at this target. An open file keeps any body bytes of the
    // size request from failing on a null stream; it is deleted again after the request.
    target.OpenNew(metadataFile);
    // NOBODY makes the request ask only for the archive's length, and the header callback drops
    // the headers. RunDownload undoes all three before the archive transfer.
    if (CheckCurlResult(
            curl_easy_setopt(curl, CURLOPT_URL, EscapeUrl(WideToNarrow(m_ArchiveUrl)).c_str())) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_NOBODY, 1L)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION,
                                         &CDownloadTarget::DiscardHeaderCallback)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_HEADER, 0L))) {
        return probe;
    }
    const CURLcode sizeResult = PerformRequest(curl, AbandonCheck());
    if (WasAbandoned(sizeResult)) {
        probe.outcome = PackageProbe::Outcome::Abandoned;
        return probe;
    }
    // A failed size request or getinfo is logged by CheckCurlResult and ends as Refused, not
    // NoArchiveSize. The open target is then closed by its destructor, and TemporaryFile removes
    // the file.
    if (CheckCurlResult(sizeResult) ||
        CheckCurlResult(
            curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &probe.archiveLength))) {
        return probe;
    }
    target.CloseAndDelete();
    // The length of an error answer is not the archive's.
    if (probe.archiveLength < 0 || (m_PluginType != PluginType::FTP && IsHttpErrorStatus(curl))) {
        probe.outcome = PackageProbe::Outcome::NoArchiveSize;
        return probe;
    }
    probe.outcome = PackageProbe::Outcome::Found;
    return probe;
}

// Refused and Abandoned return false and leave m_State untouched. Both callers handle Abandoned
// themselves before calling this. Every other failure sets Failed with its reason.
bool CCURLPluginBase::Found(const PackageProbe& probe, const char* requestFailure,
                            const char* errorBuffer)
{
    switch (probe.outcome) {
    case PackageProbe::Outcome::Found:
        return true;
    case PackageProbe::Outcome::Refused:
    case PackageProbe::Outcome::Abandoned:
        return false;
    case PackageProbe::Outcome::RequestFailed:
        Log(LogLevel::Error, TransferError(requestFailure, probe.requestResult, errorBuffer));
        m_FailureReason = PluginFailureReason::TransferFailed;
        break;
    case PackageProbe::Outcome::MetadataError:
        Log(LogLevel::Error, "Error retrieving metadata from file!");
        m_FailureReason = PluginFailureReason::MetadataError;
        break;
    case PackageProbe::Outcome::NoArchiveSize:
        Log(LogLevel::Error, "Error retrieving archive file size!");
        m_FailureReason = PluginFailureReason::PackageNotFound;
        break;
    }
    m_State = PluginState::Failed;
    return false;
}

void CCURLPluginBase::RunQuery(CJob& job)
{
    // On failure CreateEasyHandle has already logged and stored the failure, so the task just
    // ends.
    CurlEasyHandle curl = CreateEasyHandle();
    if (!curl) {
        return;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    if (!SetCommonOptions(curl.get(), errorBuffer)) {
        return;
    }
    // Holds the metadata path for the whole task and removes it on every exit, including an
    // exception thrown by the target.
    const TemporaryFile metadataFile(MakeUniqueFileName(job.GetTemporaryFolder(), ".mrf"));
    const PackageProbe probe = ProbePackage(curl.get(), errorBuffer, metadataFile.Path());
    if (probe.outcome == PackageProbe::Outcome::Abandoned) {
        Log(LogLevel::Info, "Package query was abandoned!");
        return;
    }
    if (!Found(probe, "CURL metadata file query failed wih error ", errorBuffer)) {
        return;
    }
    const MetadataValues& metadata = probe.metadata;
    // For a delta the base is baseUid and the job's UID comes second. Otherwise the job's UID
    // comes first and a nil UUID second.
    const bool isDelta = !metadata.baseUid.is_nil();
    SetPackageInfoFromMetadata(isDelta, isDelta ? metadata.baseUid : job.GetUID(),
                               isDelta ? job.GetUID() : boost::uuids::uuid{}, m_PackageAddress,
                               metadata.totalSize, static_cast<std::uint64_t>(probe.archiveLength),
                               metadata.name, metadata.author, metadata.description);
    m_State = PluginState::Succeeded;
}

void CCURLPluginBase::RunDownload(CTransferJob& job, IDownloadJobFields& fields)
{
    // Stored before anything else because it also decides the receive buffer below. A value of 0
    // means no limit to libcurl.
    m_MaxReceiveSpeed = fields.GetMaxDownloadSpeed();
    CurlEasyHandle curl = CreateEasyHandle();
    if (!curl) {
        return;
    }
    ReportDownload(job, DownloadProgressState::Querying);
    char errorBuffer[CURL_ERROR_SIZE] = {};
    if (!SetCommonOptions(curl.get(), errorBuffer) ||
        CheckCurlResult(curl_easy_setopt(curl.get(), CURLOPT_MAX_RECV_SPEED_LARGE,
                                         static_cast<curl_off_t>(m_MaxReceiveSpeed))) ||
        CheckCurlResult(
            curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &CDownloadTarget::WriteCallback))) {
        return;
    }
    // A resumed download skips the probe. It resumes from m_TotalDownloadedSize and keeps the
    // m_TotalSize the object already holds.
    const bool resumed = fields.IsResumed();
    if (resumed) {
        if (CheckCurlResult(curl_easy_setopt(curl.get(), CURLOPT_RESUME_FROM_LARGE,
                                             static_cast<curl_off_t>(m_TotalDownloadedSize)))) {
            return;
        }
    } else {
        const std::wstring folder = job.GetTemporaryFolder();
        // The name is set before the probe so that a stop during the probe has a local file for
        // KeepEmptyArchive.
        fields.SetLocalFile(MakeUniqueFileName(folder, ".zip"));
        const TemporaryFile metadataFile(MakeUniqueFileName(folder, ".mrf"));
        const PackageProbe probe = ProbePackage(curl.get(), errorBuffer, metadataFile.Path());
        if (probe.outcome == PackageProbe::Outcome::Abandoned) {
            // A stop keeps the job resumable; any other abandonment is a cancel.
            if (job.IsStopRequested()) {
                KeepEmptyArchive(fields);
                Log(LogLevel::Info, "Data download was stopped!");
                m_State = PluginState::Stopped;
            } else {
                m_State = PluginState::Failed;
                m_FailureReason = PluginFailureReason::Cancelled;
            }
            return;
        }
        if (!Found(probe, "CURL metadata file transfer failed wih error ", errorBuffer)) {
            return;
        }
        // PerformTransfer enforces the stall limit itself and does not count paused time;
        // libcurl's own limit would fail a paused transfer. The other three calls undo the probe's
        // size-only request.
        if (!LimitStalls(curl.get(), false) ||
            CheckCurlResult(curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 0L)) ||
            CheckCurlResult(curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, nullptr)) ||
            CheckCurlResult(curl_easy_setopt(curl.get(), CURLOPT_HEADER, 0L))) {
            return;
        }
        // libcurl 7.88 reads a large buffer many times over before it checks its speed
        // limit, so a limited transfer keeps libcurl's own buffer size.
        if (m_MaxReceiveSpeed == 0 &&
            CheckCurlResult(curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, kReceiveBuffer))) {
            return;
        }
        // This size sets the disk-space check, the preallocation and the write limit that stops an
        // oversized answer.
        m_TotalSize = static_cast<std::uint64_t>(probe.archiveLength);
        std::uint64_t available = 0;
        if (!CheckFreeDiskSpace(fs::path(WideToNarrow(folder)), m_TotalSize, available)) {
            Log(LogLevel::Error, "Not enough free hard drive space!");
            m_State = PluginState::Failed;
            m_FailureReason = PluginFailureReason::NotEnoughDiskSpace;
            return;
        }
    }
    // An error answer is no archive: it must not be written into the file.
    if (m_PluginType != PluginType::FTP &&
        CheckCurlResult(curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L))) {
        return;
    }
    // Enabling progress makes libcurl call the callback. The callback reports progress and returns
    // nonzero on interrupt, which ends the transfer with CURLE_ABORTED_BY_CALLBACK.
    if (CheckCurlResult(curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L)) ||
        CheckCurlResult(curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION,
                                         &CDownloadTarget::DownloadProgressCallback))) {
        return;
    }
    ReportDownload(job, DownloadProgressState::Allocating);
    // Writes continue at the resume offset and are capped at m_TotalSize. Example: with a limit of
    // 1000 bytes and 600 written, a 500-byte chunk exceeds the 400 left, so Write returns 0, marks
    // an overflow, and the transfer fails with CURLE_WRITE_ERROR.
    CDownloadTarget target(this, curl.get(), &job, m_TotalDownloadedSize, m_TotalSize);
    const std::wstring localFile = fields.GetLocalFile();
    Log(LogLevel::Trace, "Predownload step (allocating '" + WideToNarrow(localFile) + "')");
    // Creates the file at full size unless resumed, then seeks to the offset. Throws when the file
    // cannot be opened or positioned.
    target.OpenPreallocated(localFile, m_TotalSize, resumed);
    Log(LogLevel::Trace, "File allocation done");
    if (CheckCurlResult(curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &target)) ||
        CheckCurlResult(curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &target)) ||
        CheckCurlResult(curl_easy_setopt(curl.get(), CURLOPT_URL,
                                         EscapeUrl(WideToNarrow(m_ArchiveUrl)).c_str()))) {
        return;
    }
    ReportDownload(job, DownloadProgressState::Downloading);
    CURLcode result = CURLE_OK;
    // A resumed archive that is complete already: asking for more would only get an error.
    if (!(resumed && m_TotalSize != 0 && m_TotalDownloadedSize >= m_TotalSize)) {
        errorBuffer[0] = '\0';
        result = PerformTransfer(curl.get(), target, job);
    }
    // Flushes the buffer; throws if any earlier write failed.
    target.Close();
    // The count includes the start offset, so this is the file's total, not this request's.
    m_TotalDownloadedSize = target.BytesWritten();
    if (result == CURLE_OK) {
        m_State = PluginState::Succeeded;
    } else if ((result == CURLE_WRITE_ERROR || result == CURLE_ABORTED_BY_CALLBACK) &&
               job.IsStopRequested()) {
        Log(LogLevel::Info, "Data download was stopped!");
        m_State = PluginState::Stopped;
    } else if ((result == CURLE_WRITE_ERROR || result == CURLE_ABORTED_BY_CALLBACK) &&
               job.IsInterrupted()) {
        m_State = PluginState::Failed;
        m_FailureReason = PluginFailureReason::Cancelled;
    } else {
        if (target.Overflowed()) {
            Log(LogLevel::Error, "The server sent more than the archive's size!");
        }
        Log(LogLevel::Error, TransferError("CURL transfer failed wih error ", result, errorBuffer));
        m_State = PluginState::Failed;
        m_FailureReason = PluginFailureReason::TransferFailed;
        // A server that stopped sending part way may send the rest later; what arrived is in
        // the file and counted.
        m_CanResume = !target.Overflowed() && m_TotalDownloadedSize > 0 &&
                      (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_PARTIAL_FILE ||
                       result == CURLE_RECV_ERROR);
    }
}

CURLcode CCURLPluginBase::PerformTransfer(CURL* curl, CDownloadTarget& target, CTransferJob& job)
{
    using Clock = std::chrono::steady_clock;
    const auto stallLimit = GetStallTimeout();
    auto lastActivity = Clock::now();
    std::uint64_t lastCount = target.BytesWritten();
    // The captured state changes between passes, and PerformRequest calls this at least every 200
    // ms.
    const RequestCheck check = [&]() -> CURLcode {
        if (job.IsInterrupted()) {
            return CURLE_ABORTED_BY_CALLBACK;
        }
        // Also when the server sends nothing, which would never reach the write callback.
        target.PauseIfRequested();
        target.ResumeIfPauseWithdrawn();
        const auto now = Clock::now();
        // A paused job or any new byte restarts the clock, so pause time never counts toward a
        // stall.
        if (job.IsPaused() || target.BytesWritten() != lastCount) {
            lastCount = target.BytesWritten();
            lastActivity = now;
        } else if (now - lastActivity >= stallLimit) {
            Log(LogLevel::Error,
                "No data received for " + std::to_string(stallLimit.count()) + " seconds!");
            return CURLE_OPERATION_TIMEDOUT;
        }
        return CURLE_OK;
    };
    return PerformRequest(curl, check);
}

void CCURLPluginBase::KeepEmptyArchive(IDownloadJobFields& fields)
{
    // Leaves a zero-byte archive at the local file name chosen before the probe.
    CreateFileOfSize(fs::path(WideToNarrow(fields.GetLocalFile())), 0);
}

} // namespace DAZodOravazore
