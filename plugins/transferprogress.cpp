/*
 * Turns a copy's byte counts into progress notifications for a transfer job and records pauses in
 * the job. Downloads report a percentage; uploads report only the pause, with the total size. Each
 * report is built by Notification and carries the job's UID.
 */
#include "plugins/transferprogress.h"

#include "packagedownloadservice/jobs/transferjob.h"
#include "packagedownloadservice/protocol/messagecodes.h"

namespace DAZodOravazore {

namespace {

TransferNotification Notification(const CTransferJob& job, std::int32_t state, float percent,
                                  std::uint64_t size)
{
    TransferNotification notification;
    notification.m_UID = job.GetUID();
    notification.m_State = state;
    notification.m_Progress = percent;
    notification.m_Size = size;
    return notification;
}

} // namespace

void CTransferProgress::AddDownloaded(std::uint64_t bytes)
{
    if (!m_Job || m_TotalBytes == 0) {
        return;
    }
    m_TransferredBytes += bytes;
    float percent =
        static_cast<float>(m_TransferredBytes) * 100.0f / static_cast<float>(m_TotalBytes);
    // For example, 1,500 of 1,000 bytes gives 150, which is reported as 100. A resumed download's
    // count already includes the resume offset.
    if (!(percent < 100.0f)) {
        percent = 100.0f;
    }
    const auto state =
        m_Job->IsPaused() ? DownloadProgressState::Paused : DownloadProgressState::Downloading;
    m_Job->ReportProgress(Notification(*m_Job, static_cast<std::int32_t>(state), percent, 0));
}

void CTransferProgress::SetDownloadPaused(bool paused)
{
    SetPaused(paused, static_cast<std::int32_t>(DownloadProgressState::Paused), 0);
}

void CTransferProgress::SetUploadPaused(bool paused)
{
    SetPaused(paused, static_cast<std::int32_t>(UploadProgressState::Paused), m_TotalBytes);
}

void CTransferProgress::SetPaused(bool paused, std::int32_t pausedState, std::uint64_t size)
{
    if (!m_Job) {
        return;
    }
    m_Job->SetPaused(paused);
    // Only the start of a pause is reported. A resume only clears the job's flag and leaves the
    // running state to the next report.
    if (paused) {
        m_Job->ReportProgress(Notification(*m_Job, pausedState, 0.0f, size));
    }
}

} // namespace DAZodOravazore
