#pragma once
// Byte counter of one transfer that reports progress to its job. Its creator fills it; the
// transfer thread alone updates it.
#include <atomic>
#include <cstdint>

namespace DAZodOravazore {

class CTransferJob;

struct CTransferProgress
{
    // A resumed download starts at the resume offset.
    std::uint64_t m_TransferredBytes = 0;
    // Bytes of the whole transfer; 0 switches progress reports off.
    std::uint64_t m_TotalBytes = 0;
    // The running count that the transfer callback reported last.
    std::uint64_t m_LastReportedCount = 0;
    // May be null.
    CTransferJob* m_Job = nullptr;
    // The job's interrupt flag (may be null); nonzero means abort.
    const std::atomic<std::int32_t>* m_InterruptFlag = nullptr;

    // Adds the bytes and reports Downloading (or Paused while the job is paused) with the
    // percentage, capped at 100.
    void AddDownloaded(std::uint64_t bytes);
    // Records the pause in the job; a pause is reported once.
    void SetDownloadPaused(bool paused);
    void SetUploadPaused(bool paused);
    bool IsInterrupted() const { return m_InterruptFlag && *m_InterruptFlag != 0; }

private:
    void SetPaused(bool paused, std::int32_t pausedState, std::uint64_t size);
};

} // namespace DAZodOravazore
