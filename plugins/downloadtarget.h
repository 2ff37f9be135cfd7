#pragma once
// The local file into which a libcurl transfer writes, with the callbacks of that transfer.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "plugins/transferprogress.h"

namespace DAZodOravazore {

class CCURLPluginBase;
class CTransferJob;

class CDownloadTarget
{
public:
    // At most about this many counted bytes wait in the target before they go to the file; the
    // job is told how many are in the file each time they go.
    static constexpr std::size_t kWriteBuffer = 64 * 1024;

    // No job and no handle: the metadata and size-probe requests. More than `limit` bytes
    // (0: no limit) fail the request with libcurl's write error.
    explicit CDownloadTarget(std::uint64_t limit = 0) : m_Limit(limit) {}
    // The archive transfer: counts from `startOffset` of `expectedSize` bytes.
    CDownloadTarget(CCURLPluginBase* plugin, CURL* curl, CTransferJob* job,
                    std::uint64_t startOffset, std::uint64_t expectedSize);
    // Closes an open stream, ignoring a failure.
    ~CDownloadTarget();
    CDownloadTarget(const CDownloadTarget&) = delete;
    CDownloadTarget& operator=(const CDownloadTarget&) = delete;

    // Both opens create the file's folder when it is missing.
    // Creates or truncates the file; throws "Failed to create new download metadata file".
    void OpenNew(const std::wstring& path);
    // A fresh file gets `size` bytes first; the file is opened for update at m_BytesWritten.
    void OpenPreallocated(const std::wstring& path, std::uint64_t size, bool resumed);
    // Flushes the bytes held back. Throws "Failed to close downloaded file's stream" when
    // closing, or any write before it, failed.
    void Close();
    // Closes, then removes the file; a failed removal is logged as a warning.
    void CloseAndDelete();

    std::uint64_t BytesWritten() const { return m_BytesWritten; }
    // Set when the transfer was aborted because the server sent more than its limit.
    bool Overflowed() const { return m_Overflowed; }

    static size_t WriteCallback(char* data, size_t size, size_t count, void* target);
    static int DownloadProgressCallback(void* target, curl_off_t dltotal, curl_off_t dlnow,
                                        curl_off_t ultotal, curl_off_t ulnow);
    static size_t DiscardHeaderCallback(char* data, size_t size, size_t count, void* target);
    // Resumes the transfer when the job paused it and withdrew its pause request.
    void ResumeIfPauseWithdrawn();
    // Pauses the transfer when the job asks for it and it is not paused yet.
    void PauseIfRequested();

private:
    // Data goes to the file in blocks of kWriteBuffer bytes, not one write call per chunk.
    void UseWriteBuffer();
    size_t Write(const char* data, size_t bytes);
    // Reports Paused and logs the pause.
    void MarkPaused();
    int Progress(curl_off_t dlnow);

    std::wstring m_Path;
    CCURLPluginBase* m_Plugin = nullptr;
    // Outlives m_File: the destructor closes the file first.
    std::vector<char> m_Buffer;
    std::FILE* m_File = nullptr;
    CURL* m_Curl = nullptr;
    CTransferProgress m_Progress;
    std::uint64_t m_BytesWritten = 0;
    // Counted bytes that may still be in the stream's buffer.
    std::size_t m_Unflushed = 0;
    // Writes past this many bytes are refused (0: no limit).
    std::uint64_t m_Limit = 0;
    bool m_Overflowed = false;
};

} // namespace DAZodOravazore
