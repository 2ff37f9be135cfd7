#include "plugins/downloadtarget.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "common/system/conversions.h"
#include "common/system/systemutils.h"
#include "packagedownloadservice/jobs/transferjob.h"
#include "plugins/curlpluginbase.h"

namespace DAZodOravazore {

namespace fs = boost::filesystem;

namespace {

// Opens an existing regular file for update without following a link; null otherwise.
std::FILE* OpenRegularForUpdate(const std::string& name)
{
    const int descriptor = ::open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    struct stat status
    {
    };
    std::FILE* file = nullptr;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        file = ::fdopen(descriptor, "r+b");
    }
    if (!file) {
        ::close(descriptor);
    }
    return file;
}

// The folder is created once, before the file is opened in it; a failure shows when opening.
void CreateFolderOf(const std::string& name)
{
    boost::system::error_code ignored;
    fs::create_directories(fs::path(name).parent_path(), ignored);
}

} // namespace

CDownloadTarget::CDownloadTarget(CCURLPluginBase* plugin, CURL* curl, CTransferJob* job,
                                 std::uint64_t startOffset, std::uint64_t expectedSize)
    : m_Plugin(plugin), m_Curl(curl), m_BytesWritten(startOffset), m_Limit(expectedSize)
{
    m_Progress.m_TransferredBytes = startOffset;
    m_Progress.m_TotalBytes = expectedSize;
    m_Progress.m_Job = job;
    m_Progress.m_InterruptFlag = job ? job->InterruptFlag() : nullptr;
}

CDownloadTarget::~CDownloadTarget()
{
    if (m_File) {
        std::fclose(m_File);
    }
}

void CDownloadTarget::OpenNew(const std::wstring& path)
{
    Close();
    const std::string name = WideToNarrow(path);
    CreateFolderOf(name);
    m_File = std::fopen(name.c_str(), "wb");
    if (!m_File) {
        throw std::runtime_error("Failed to create new download metadata file");
    }
    UseWriteBuffer();
    m_Path = path;
    m_BytesWritten = 0;
}

void CDownloadTarget::OpenPreallocated(const std::wstring& path, std::uint64_t size, bool resumed)
{
    Close();
    const std::string name = WideToNarrow(path);
    CreateFolderOf(name);
    if (!resumed) {
        CreateFileOfSize(fs::path(name), size);
    }
    m_File = OpenRegularForUpdate(name);
    if (!m_File) {
        throw std::runtime_error("Failed to open download file");
    }
    UseWriteBuffer();
    m_Path = path;
    if (fseeko(m_File, static_cast<off_t>(m_BytesWritten), SEEK_SET) != 0) {
        throw std::runtime_error("Failed to position write pointer in download file");
    }
    if (CTransferJob* job = m_Progress.m_Job) {
        job->SetBytesInFile(m_BytesWritten);
    }
}

void CDownloadTarget::UseWriteBuffer()
{
    m_Buffer.resize(kWriteBuffer);
    std::setvbuf(m_File, m_Buffer.data(), _IOFBF, m_Buffer.size());
}

void CDownloadTarget::Close()
{
    if (!m_File) {
        return;
    }
    std::FILE* file = m_File;
    m_File = nullptr;
    // A write that failed on the way (its bytes counted already) fails the close too.
    const bool failedBefore = std::ferror(file) != 0;
    if (std::fclose(file) != 0 || failedBefore) {
        throw std::runtime_error("Failed to close downloaded file's stream");
    }
    m_Unflushed = 0;
    if (CTransferJob* job = m_Progress.m_Job) {
        job->SetBytesInFile(m_BytesWritten);
    }
}

void CDownloadTarget::CloseAndDelete()
{
    Close();
    if (std::remove(WideToNarrow(m_Path).c_str()) != 0 && m_Plugin) {
        m_Plugin->Log(LogLevel::Warn, std::string("Error deleting the temporary metadata file: ") +
                                          std::strerror(errno));
    }
}

size_t CDownloadTarget::WriteCallback(char* data, size_t size, size_t count, void* target)
{
    return static_cast<CDownloadTarget*>(target)->Write(data, size * count);
}

size_t CDownloadTarget::Write(const char* data, size_t bytes)
{
    if (m_Progress.IsInterrupted()) {
        return 0;
    }
    if (CTransferJob* job = m_Progress.m_Job) {
        if (job->IsPauseRequested()) {
            MarkPaused();
            return CURL_WRITEFUNC_PAUSE;
        }
        if (job->IsStopRequested()) {
            return CURL_WRITEFUNC_PAUSE;
        }
    }
    // A server that sends more than it announced would grow the file without end.
    if (m_Limit != 0 && bytes > m_Limit - std::min(m_Limit, m_BytesWritten)) {
        m_Overflowed = true;
        return 0;
    }
    if (!m_File) {
        if (m_Plugin) {
            m_Plugin->Log(LogLevel::Error, "NULL stream in download write function");
        }
        return 0;
    }
    // Buffered: whatever is counted is in the file, or in the buffer that Close flushes. Once
    // a buffer's worth is counted it goes to the file, and the job learns how much the file
    // holds: a sync of the file then makes that much durable.
    const size_t written = std::fwrite(data, 1, bytes, m_File);
    m_BytesWritten += written;
    m_Unflushed += written;
    if (m_Unflushed >= kWriteBuffer && std::fflush(m_File) == 0) {
        m_Unflushed = 0;
        if (CTransferJob* job = m_Progress.m_Job) {
            job->SetBytesInFile(m_BytesWritten);
        }
    }
    return written;
}

int CDownloadTarget::DownloadProgressCallback(void* target, curl_off_t, curl_off_t dlnow,
                                              curl_off_t, curl_off_t)
{
    return static_cast<CDownloadTarget*>(target)->Progress(dlnow);
}

void CDownloadTarget::ResumeIfPauseWithdrawn()
{
    CTransferJob* job = m_Progress.m_Job;
    if (job && job->IsPaused() && !job->IsPauseRequested() && m_Curl) {
        curl_easy_pause(m_Curl, CURLPAUSE_CONT);
        job->SetPaused(false);
        if (m_Plugin) {
            m_Plugin->Log(LogLevel::Trace, "Resuming download");
        }
        // The client hears that the transfer goes on even while no byte arrives.
        m_Progress.AddDownloaded(0);
    }
}

void CDownloadTarget::PauseIfRequested()
{
    CTransferJob* job = m_Progress.m_Job;
    if (job && m_Curl && job->IsPauseRequested() && !job->IsPaused()) {
        curl_easy_pause(m_Curl, CURLPAUSE_RECV);
        MarkPaused();
    }
}

void CDownloadTarget::MarkPaused()
{
    m_Progress.SetDownloadPaused(true);
    if (m_Plugin) {
        m_Plugin->Log(LogLevel::Trace, "Pausing download");
    }
}

int CDownloadTarget::Progress(curl_off_t dlnow)
{
    ResumeIfPauseWithdrawn();
    const auto now = static_cast<std::uint64_t>(dlnow);
    // dlnow counts this request only; the resume offset is already counted.
    if (dlnow > 0 && now > m_Progress.m_LastReportedCount) {
        const std::uint64_t delta = now - m_Progress.m_LastReportedCount;
        m_Progress.m_LastReportedCount = now;
        m_Progress.AddDownloaded(delta);
    }
    return m_Progress.IsInterrupted() ? 1 : 0;
}

size_t CDownloadTarget::DiscardHeaderCallback(char*, size_t size, size_t count, void*)
{
    return size * count;
}

} // namespace DAZodOravazore
