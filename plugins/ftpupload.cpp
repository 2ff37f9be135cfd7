// The FTP upload: both package files go into a temporary folder "upload_<uuid>" next to where
// the package belongs, which is renamed to "<uuid>" in one step when both are complete.
#include <cerrno>
#include <cstdio>
#include <new>

#include <boost/filesystem.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/system/conversions.h"
#include "common/zip/closefileguard.h"
#include "packagedownloadservice/jobs/transferjob.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "plugins/ftpnetworkplugin.h"
#include "plugins/pluginjobfields.h"
#include "plugins/transferprogress.h"

namespace DAZodOravazore {

namespace fs = boost::filesystem;

namespace {

// Index 0 is sent first and index 1 second, matching m_Files; RemoveTemporaryFolder deletes both
// names.
const char* const kFileNames[] = {"metadata.mrf", "archive.zip"};

// Answers the server sends on the folder probes, the rename and the clean-up are not kept.
size_t DiscardData(char*, size_t size, size_t count, void*)
{
    // Returns the full count, since any other value makes libcurl end the request with
    // CURLE_WRITE_ERROR.
    return size * count;
}

// Installed only for resumed uploads, where libcurl seeks the local stream past the bytes the
// server already holds; a failed seek fails the request.
int SeekCallback(void* stream, curl_off_t offset, int origin)
{
    return fseeko(static_cast<std::FILE*>(stream), static_cast<off_t>(offset), origin) == 0
               ? CURL_SEEKFUNC_OK
               : CURL_SEEKFUNC_FAIL;
}

// m_Size carries the total bytes of both files, or 0 before they are known.
void ReportUpload(CTransferJob& job, UploadProgressState state, float percent, std::uint64_t size)
{
    TransferNotification notification;
    notification.m_UID = job.GetUID();
    notification.m_State = static_cast<std::int32_t>(state);
    notification.m_Progress = percent;
    notification.m_Size = size;
    job.ReportProgress(notification);
}

// The codes a request ends with when Read returns CURL_READFUNC_ABORT or Progress returns nonzero;
// the job's flags then tell a stop from a cancel.
bool IsAbort(CURLcode code)
{
    return code == CURLE_WRITE_ERROR || code == CURLE_ABORTED_BY_CALLBACK;
}

// A server that cannot be reached at all: its name does not resolve, it refuses the
// connection, or the connection is not made in time.
PluginFailureReason FailureReasonOf(CURL* curl, CURLcode code)
{
    // A timeout whose connect time is still 0 never connected; a timeout after connecting counts
    // as TransferFailed.
    curl_off_t connected = 0;
    const bool connectTimedOut =
        code == CURLE_OPERATION_TIMEDOUT &&
        curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected == 0;
    return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT || connectTimedOut
               ? PluginFailureReason::RemoteServerNotFound
               : PluginFailureReason::TransferFailed;
}

} // namespace

// The state of one upload: the user data of its callbacks.
struct CFTPNetworkPlugin::UploadContext
{
    struct FileEntry
    {
        std::wstring path;
        std::uint64_t size;
    };

    CFTPNetworkPlugin* m_Plugin;
    std::FILE* m_File = nullptr;
    CURL* m_Curl;
    CTransferProgress m_Progress;
    // In the order of kFileNames: metadata, then archive.
    FileEntry m_Files[2];

    // Throws the file system's error when a file is missing.
    UploadContext(CFTPNetworkPlugin* plugin, CURL* curl, CTransferJob& job,
                  const std::wstring& deployFolder)
        : m_Plugin(plugin), m_Curl(curl)
    {
        // fs::file_size throws when a file is missing, so no context is built for an incomplete
        // deploy folder.
        const fs::path folder(WideToNarrow(deployFolder));
        for (int index = 0; index < 2; ++index) {
            const fs::path file = folder / kFileNames[index];
            m_Files[index] = {NarrowToWide(file.string()), fs::file_size(file)};
        }
        // Example: metadata of 1000 bytes and an archive of 9000 give 10000, the base of every
        // percentage.
        m_Progress.m_TotalBytes = m_Files[0].size + m_Files[1].size;
        m_Progress.m_Job = &job;
        // Read and Progress test this flag to abort the request on a cancel.
        m_Progress.m_InterruptFlag = job.InterruptFlag();
    }

    // Sets the count of sent bytes to `bytes` and reports it when it changed.
    void Report(std::uint64_t bytes)
    {
        CTransferJob* job = m_Progress.m_Job;
        const std::uint64_t total = m_Progress.m_TotalBytes;
        // No job, an empty package or an unchanged count sends nothing, so repeated callbacks with
        // the same count do not flood the job.
        if (!job || total == 0 || bytes == m_Progress.m_TransferredBytes) {
            return;
        }
        m_Progress.m_TransferredBytes = bytes;
        // Example: 2500 of 10000 bytes gives 25 percent; the result is capped at 100.
        float percent = static_cast<float>(bytes) * 100.0f / static_cast<float>(total);
        if (!(percent < 100.0f)) {
            percent = 100.0f;
        }
        ReportUpload(*job,
                     job->IsPaused() ? UploadProgressState::Paused : UploadProgressState::Uploading,
                     percent, total);
    }

    static size_t Read(char* buffer, size_t size, size_t count, void* user)
    {
        auto& context = *static_cast<UploadContext*>(user);
        // The interrupt is tested first: CURL_READFUNC_ABORT ends the request with
        // CURLE_ABORTED_BY_CALLBACK, which RunUpload turns into a clean-up or a stop.
        if (context.m_Progress.IsInterrupted()) {
            return CURL_READFUNC_ABORT;
        }
        if (CTransferJob* job = context.m_Progress.m_Job) {
            // A pause request pauses sending and marks the upload paused; Progress resumes it with
            // curl_easy_pause once the request is withdrawn.
            if (job->IsPauseRequested()) {
                context.m_Progress.SetUploadPaused(true);
                context.m_Plugin->Log(LogLevel::Trace, "Pausing upload");
                return CURL_READFUNC_PAUSE;
            }
            // A stop only pauses reading; no pause is marked and nothing is logged.
            if (job->IsStopRequested()) {
                return CURL_READFUNC_PAUSE;
            }
        }
        if (!context.m_File) {
            context.m_Plugin->Log(LogLevel::Error, "NULL stream in upload read function");
            return 0;
        }
        // Returns up to size * count bytes; 0 at the end of the file ends the data for libcurl.
        return std::fread(buffer, 1, size * count, context.m_File);
    }

    static int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow)
    {
        auto& context = *static_cast<UploadContext*>(user);
        CTransferJob* job = context.m_Progress.m_Job;
        // Resuming happens here because the read callback is not called while sending is paused.
        if (job && job->IsPaused() && !job->IsPauseRequested() && context.m_Curl) {
            curl_easy_pause(context.m_Curl, CURLPAUSE_CONT);
            job->SetPaused(false);
            context.m_Plugin->Log(LogLevel::Trace, "Resuming upload");
        }
        // ulnow counts only the current request and restarts at 0 for each file, so the delta
        // since the last call is added to the running total.
        const auto now = static_cast<std::uint64_t>(ulnow < 0 ? 0 : ulnow);
        if (now > context.m_Progress.m_LastReportedCount) {
            const std::uint64_t delta = now - context.m_Progress.m_LastReportedCount;
            context.m_Progress.m_LastReportedCount = now;
            // Example: after a 1000-byte metadata file the total is 1000; when the archive request
            // reports ulnow 500 the delta gives Report(1500).
            context.Report(context.m_Progress.m_TransferredBytes + delta);
        }
        return context.m_Progress.IsInterrupted() ? 1 : 0;
    }
};

bool CFTPNetworkPlugin::ProbeFolders(CURL* curl, char* errorBuffer, const std::string& server,
                                     const std::string& uid, const IUploadJobFields& fields,
                                     bool& resumed)
{
    // A directory listing on a URL ending in '/' tells whether a folder exists; the listing goes
    // to DiscardData, set in RunUpload. No folder may be created and no progress callback runs
    // during the probes.
    if (!LimitStalls(curl, true) || CheckCurlResult(curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, 0L)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_NOBODY, 0L)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L))) {
        return false;
    }
    const std::string folders[] = {server + "/upload_" + uid + "/", server + "/" + uid + "/"};
    bool leftover = false;
    for (int probe = 0; probe < 2; ++probe) {
        if (CheckCurlResult(
                curl_easy_setopt(curl, CURLOPT_URL, EscapeUrl(folders[probe]).c_str()))) {
            return false;
        }
        // Cleared so TransferError does not show the message of an earlier request.
        errorBuffer[0] = '\0';
        const CURLcode result = PerformRequest(curl, AbandonCheck());
        if (WasAbandoned(result)) {
            EndAbandonedProbe();
            return false;
        }
        bool exists = result == CURLE_OK;
        // Access denied and file not found both count as a missing folder; any other error ends
        // the task.
        if (!exists && result != CURLE_REMOTE_ACCESS_DENIED &&
            result != CURLE_REMOTE_FILE_NOT_FOUND) {
            Log(LogLevel::Error,
                TransferError("CURL remote folder lookup command failed with error ", result,
                              errorBuffer));
            m_State = PluginState::Failed;
            m_FailureReason = FailureReasonOf(curl, result);
            return false;
        }
        // A rebuilt upload keeps its temporary folder only when it is resumed and
        // IsOwnPartialUpload confirms the content; the short circuit runs that check only in this
        // case.
        if (probe == 0 && exists && fields.IsRebuilt() &&
            !(resumed &&
              IsOwnPartialUpload(curl, folders[0], fields.GetTemporaryPackageLocation()))) {
            // This upload's own leftover from an earlier run, whose content may not be what is
            // sent now: removed, and the package sent from its first byte.
            if (AbandonCheck()() != CURLE_OK) {
                EndAbandonedProbe();
                return false;
            }
            Log(LogLevel::Info, "Temporary remote package folder of an earlier run is not "
                                "resumable: removing it and starting the upload afresh");
            // RemoveTemporaryFolder leaves NOBODY at 1; the next probe needs it at 0, as set
            // above.
            if (!RemoveTemporaryFolder(curl, errorBuffer, server, "upload_" + uid,
                                       AbandonCheck()) ||
                CheckCurlResult(curl_easy_setopt(curl, CURLOPT_NOBODY, 0L))) {
                return false;
            }
            if (AbandonCheck()() != CURLE_OK) {
                EndAbandonedProbe();
                return false;
            }
            // After the removal nothing of this upload is on the server, so the rest of the probe
            // treats the folder as absent and the upload as fresh.
            resumed = false;
            exists = false;
        } else if (probe == 0 && exists && resumed && AbandonCheck()() != CURLE_OK) {
            EndAbandonedProbe();
            return false;
        }
        // A fresh upload never takes over a temporary folder it has not claimed.
        if (probe == 0 && exists && !resumed) {
            Log(LogLevel::Error, "(Temporary) remote package folder already exists! Cannot start "
                                 "a new upload!");
            m_State = PluginState::Failed;
            m_FailureReason = PluginFailureReason::TemporaryPackageOnServer;
            return false;
        }
        if (probe == 0 && !exists && resumed) {
            // Saved before its first file made the folder: nothing of it is on the server.
            Log(LogLevel::Info,
                "Temporary remote package folder does not exist: starting the upload afresh");
            resumed = false;
        }
        // Remembers that probe 0 found a temporary folder, so a package found complete in probe 1
        // can remove it.
        leftover = leftover || (probe == 0 && exists);
        if (probe == 1 && exists && fields.IsRebuilt()) {
            // Example: after a kill between the rename and dropping the saved entry, probe 1 finds
            // the final folder with the same metadata and archive size, and the task ends
            // Succeeded with nothing sent.
            const bool own = IsOwnPackage(curl, folders[1], fields.GetTemporaryPackageLocation());
            if (AbandonCheck()() != CURLE_OK) {
                EndAbandonedProbe();
                return false;
            }
            if (own) {
                Log(LogLevel::Info,
                    "The package was put in place before the service ended: upload complete");
                if (leftover) {
                    RemoveTemporaryFolder(curl, errorBuffer, server, "upload_" + uid,
                                          AbandonCheck());
                }
                m_State = PluginState::Succeeded;
                // False with m_State set tells RunUpload to stop; the removal's result does not
                // change the verdict.
                return false;
            }
        }
        // Any other existing final folder, rebuilt upload or not, refuses the upload.
        if (probe == 1 && exists) {
            Log(LogLevel::Error, "Remote package folder already exists!");
            m_State = PluginState::Failed;
            m_FailureReason = PluginFailureReason::PackageAlreadyOnServer;
            return false;
        }
        Log(LogLevel::Trace, exists ? "Remote package folder does exist (as expected!)"
                                    : "Remote package folder does not exist (as expected!)");
    }
    // True leaves `resumed` telling RunUpload whether to append to the temporary folder or create
    // it.
    return true;
}

void CFTPNetworkPlugin::EndAbandonedProbe()
{
    // m_Job may be a job of another type; only a transfer job is asked about a stop.
    const auto* job = dynamic_cast<const CTransferJob*>(m_Job);
    if (job && job->IsStopRequested()) {
        Log(LogLevel::Info, "Data upload was stopped!");
        m_State = PluginState::Stopped;
    } else {
        m_State = PluginState::Failed;
        m_FailureReason = PluginFailureReason::Cancelled;
    }
}

void CFTPNetworkPlugin::CleanUp(CURL* curl, char* errorBuffer, const std::string& server,
                                const std::string& temporaryFolder, const UploadContext& context)
{
    Log(LogLevel::Trace, "Deleting temporary files on the server!");
    // RunUpload always builds the context with a job, so the dereference has one.
    CTransferJob& job = *context.m_Progress.m_Job;
    ReportUpload(job, UploadProgressState::Cancelling, 0.0f, context.m_Progress.m_TotalBytes);
    // The cancel that started the clean-up does not end it; a stop for saving does.
    if (!RemoveTemporaryFolder(curl, errorBuffer, server, temporaryFolder, [&job] {
            return job.IsStopRequested() ? CURLE_ABORTED_BY_CALLBACK : CURLE_OK;
        })) {
        return;
    }
    m_State = PluginState::Failed;
    m_FailureReason = PluginFailureReason::Cancelled;
}

bool CFTPNetworkPlugin::RemoveTemporaryFolder(CURL* curl, char* errorBuffer,
                                              const std::string& server,
                                              const std::string& temporaryFolder,
                                              const RequestCheck& check)
{
    // Example: folder "upload_u" gives "DELE upload_u/metadata.mrf", "DELE upload_u/archive.zip"
    // and "RMD upload_u"; the files go first because RMD needs an empty folder.
    const std::string commands[] = {"DELE " + temporaryFolder + "/" + kFileNames[0],
                                    "DELE " + temporaryFolder + "/" + kFileNames[1],
                                    "RMD " + temporaryFolder};
    // Each command runs as a POSTQUOTE after a body-less request on the server root, with the
    // upload's read and progress callbacks removed.
    if (!LimitStalls(curl, true) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, 0L)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_NOBODY, 1L)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_READDATA, nullptr)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_URL, EscapeUrl(server + "/").c_str()))) {
        return false;
    }
    for (const std::string& command : commands) {
        CurlList list(curl_slist_append(nullptr, command.c_str()));
        if (CheckCurlResult(curl_easy_setopt(curl, CURLOPT_POSTQUOTE, list.get()))) {
            return false;
        }
        errorBuffer[0] = '\0';
        const CURLcode result = PerformRequest(curl, check);
        // 550 is the usual answer for a file or folder that is not there, such as an archive never
        // sent; only other codes are logged.
        if (result == CURLE_QUOTE_ERROR) {
            long code = 0;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
            if (code != 550) {
                Log(LogLevel::Info, "Unexpected FTP response code " + std::to_string(code));
            }
        } else if (result != CURLE_OK) {
            Log(LogLevel::Error,
                TransferError("CURL QUOT operation failed wih error ", result, errorBuffer));
        }
        // Unset before `list` frees the command, so the handle does not point at a freed list.
        curl_easy_setopt(curl, CURLOPT_POSTQUOTE, nullptr);
    }
    return true;
}

void CFTPNetworkPlugin::RunUpload(CTransferJob& job, IUploadJobFields& fields)
{
    // 0 lets libcurl send without a limit.
    m_MaxSendSpeed = fields.GetMaxUploadSpeed();
    CurlEasyHandle handle = CreateEasyHandle();
    if (!handle) {
        return;
    }
    CURL* curl = handle.get();
    bool resumed = fields.IsResumed();
    // Only a fresh upload reports CheckingRemoteServer.
    if (!resumed) {
        ReportUpload(job, UploadProgressState::CheckingRemoteServer, 0.0f, 0);
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    if (!SetCommonOptions(curl, errorBuffer) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_MAX_SEND_SPEED_LARGE,
                                         static_cast<curl_off_t>(m_MaxSendSpeed))) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardData))) {
        return;
    }
    const std::string server = WideToNarrow(m_ServerAddress.m_Address);
    const std::string uid = boost::uuids::to_string(job.GetUID());
    const std::string temporaryFolder = "upload_" + uid;
    // False means the verdict is already in m_State, or an option was refused.
    if (!ProbeFolders(curl, errorBuffer, server, uid, fields, resumed)) {
        return;
    }

    // Built only after the probes; a missing local file throws out of RunUpload.
    UploadContext context(this, curl, job, fields.GetTemporaryPackageLocation());
    const std::uint64_t total = context.m_Progress.m_TotalBytes;
    ReportUpload(job, UploadProgressState::Uploading, 0.0f, total);
    // Written ahead: a restart after a crash from here on finds "upload_<uuid>" named by the
    // saved entry as its own. A stop meanwhile ends the task before the server is touched, and
    // so does a failed save: a folder made without it would not be known as this upload's.
    const bool saved = fields.SaveBeforeServerChange();
    if (job.IsStopRequested()) {
        Log(LogLevel::Info, "Data upload was stopped!");
        m_State = PluginState::Stopped;
        return;
    }
    if (!saved) {
        Log(LogLevel::Error, "The upload's saved entry could not be written: the server is not "
                             "changed and the upload fails");
        m_State = PluginState::Failed;
        m_FailureReason = PluginFailureReason::UnexpectedError;
        return;
    }
    if (!LimitStalls(curl, false) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_READFUNCTION, &UploadContext::Read)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_READDATA, &context)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L)) ||
        CheckCurlResult(
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &UploadContext::Progress)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &context)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L))) {
        return;
    }
    std::uint64_t sent = 0;
    // Metadata goes before the archive; `sent` holds the bytes of the files already complete.
    for (int index = 0; index < 2; ++index) {
        const UploadContext::FileEntry& file = context.m_Files[index];
        const std::string url = server + "/" + temporaryFolder + "/" + kFileNames[index];
        // CloseFileGuard closes the stream when the iteration ends, on every return path.
        ZipArchive::CloseFileGuard stream(std::fopen(WideToNarrow(file.path).c_str(), "rb"));
        if (!stream.Get()) {
            return;
        }
        // Read takes its bytes from here; it is reset right after the request so no callback reads
        // a closed stream.
        context.m_File = stream.Get();
        // libcurl learns the size in both cases, so that it sends nothing for a file that is
        // on the server completely.
        if (CheckCurlResult(curl_easy_setopt(curl, CURLOPT_URL, EscapeUrl(url).c_str())) ||
            CheckCurlResult(curl_easy_setopt(curl, CURLOPT_APPEND, 0L)) ||
            CheckCurlResult(curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                                             static_cast<curl_off_t>(file.size)))) {
            return;
        }
        // A fresh upload lets libcurl create the temporary folder, trying CWD again when MKD
        // fails, and sends from byte 0.
        if (!resumed) {
            if (CheckCurlResult(curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS,
                                                 long(CURLFTP_CREATE_DIR_RETRY))) ||
                CheckCurlResult(curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, nullptr)) ||
                CheckCurlResult(curl_easy_setopt(curl, CURLOPT_SEEKDATA, nullptr)) ||
                CheckCurlResult(curl_easy_setopt(curl, CURLOPT_RESUME_FROM, 0L))) {
                return;
            }
        } else if (CheckCurlResult(curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, 0L)) ||
                   CheckCurlResult(curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &SeekCallback)) ||
                   CheckCurlResult(curl_easy_setopt(curl, CURLOPT_SEEKDATA, stream.Get())) ||
                   CheckCurlResult(curl_easy_setopt(curl, CURLOPT_RESUME_FROM, -1L))) {
            return;
        }
        // ulnow restarts at 0 with each request, so this reset keeps the deltas in Progress right.
        context.m_Progress.m_LastReportedCount = 0;
        errorBuffer[0] = '\0';
        const CURLcode result = PerformRequest(curl, AbandonCheck());
        context.m_File = nullptr;
        if (result == CURLE_OK) {
            // A resumed file is counted from the server's size on: count it whole now.
            sent += file.size;
            // Example: a 9000-byte archive with 6000 already on the server reports only 3000
            // through Progress; adding 9000 to sent brings the count to the exact total.
            context.Report(sent);
            continue;
        }
        // A stop leaves the temporary folder in place for a later resume.
        if (IsAbort(result) && job.IsStopRequested()) {
            Log(LogLevel::Info, "Data upload was stopped!");
            m_State = PluginState::Stopped;
            return;
        }
        // A cancel deletes what was sent; the local stream is closed before the clean-up requests.
        if (IsAbort(result) && job.IsInterrupted()) {
            stream.Close();
            CleanUp(curl, errorBuffer, server, temporaryFolder, context);
            return;
        }
        // Any other failure leaves the temporary folder on the server.
        Log(LogLevel::Error, TransferError("CURL transfer failed wih error ", result, errorBuffer));
        m_State = PluginState::Failed;
        m_FailureReason = FailureReasonOf(curl, result);
        return;
    }

    ReportUpload(job, UploadProgressState::Renaming, 0.0f, total);
    // Example: uid "u" gives "RNFR upload_u" then "RNTO u", run on the server root before a
    // body-less request.
    CurlList rename(curl_slist_append(nullptr, ("RNFR " + temporaryFolder).c_str()));
    if (rename) {
        curl_slist* last = curl_slist_append(rename.get(), ("RNTO " + uid).c_str());
        // A failed second append leaves the list holding only RNFR; throwing keeps an RNFR without
        // its RNTO from being sent.
        if (!last) {
            throw std::bad_alloc();
        }
    }
    if (!LimitStalls(curl, true) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_URL, EscapeUrl(server + "/").c_str())) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_PREQUOTE, rename.get())) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_NOBODY, 1L)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_HEADER, 1L)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 1L)) ||
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, nullptr))) {
        return;
    }
    errorBuffer[0] = '\0';
    const CURLcode result = PerformRequest(curl, AbandonCheck());
    // Unset before the rename list is freed at the end of the method.
    curl_easy_setopt(curl, CURLOPT_PREQUOTE, nullptr);
    // A stop during the rename leaves the upload resumable.
    if (WasAbandoned(result) && job.IsStopRequested()) {
        Log(LogLevel::Info, "Data upload was stopped!");
        m_State = PluginState::Stopped;
        return;
    }
    // Any other abandonment is a cancel, so the sent files are deleted.
    if (WasAbandoned(result)) {
        CleanUp(curl, errorBuffer, server, temporaryFolder, context);
        return;
    }
    // A failed rename keeps the temporary folder with both complete files.
    if (result != CURLE_OK) {
        Log(LogLevel::Error,
            TransferError("CURL directory renaming failed wih error ", result, errorBuffer));
        m_State = PluginState::Failed;
        m_FailureReason = PluginFailureReason::TransferFailed;
        return;
    }
    // Only here, after the rename, is the package in its final folder.
    m_State = PluginState::Succeeded;
}

} // namespace DAZodOravazore
