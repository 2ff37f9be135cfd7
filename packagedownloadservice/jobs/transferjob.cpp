/*
 * Implements the request, progress and resume-state handling that transfer jobs share.
 * RequestPause, TakeReport and AnnouncePause share m_LastActive and m_LastReported under
 * m_ReportedMutex. SetResumeState, CaptureResumeState, ChangeResumeState and CheckpointEntry share
 * m_ResumeState under m_ResumeMutex. Each change to the saved state is signalled to the executive
 * through TransferStateChanged.
 */
#include "packagedownloadservice/jobs/transferjob.h"

#include <exception>

#include "packagedownloadservice/executive/iexecutive.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "plugins/iplugin.h"

namespace DAZodOravazore {

bool CTransferJob::RequestSave()
{
    // Only a running transfer can end resumable. In any other state nothing is set, and false
    // tells the caller so.
    if (m_State != JobState::Running) {
        return false;
    }
    m_StopRequest = true;
    // The interrupt is set as well; the stop flag is what sets this request apart from
    // RequestCancel, which sets only the interrupt.
    m_Interrupt = 1;
    return true;
}

std::int32_t CTransferJob::PausedState() const
{
    return GetJobType() == JobType::Upload
               ? static_cast<std::int32_t>(UploadProgressState::Paused)
               : static_cast<std::int32_t>(DownloadProgressState::Paused);
}

std::int32_t CTransferJob::TransferringState() const
{
    return GetJobType() == JobType::Upload
               ? static_cast<std::int32_t>(UploadProgressState::Uploading)
               : static_cast<std::int32_t>(DownloadProgressState::Downloading);
}

void CTransferJob::RequestPause(bool pause)
{
    // A request equal to the current one reports nothing, so repeated pause requests do not repeat
    // notifications.
    if (m_PauseRequest.exchange(pause) == pause) {
        return;
    }
    TransferNotification notification;
    {
        std::lock_guard<std::mutex> lock(m_ReportedMutex);
        // Pausing before any active report sends a notification that carries only the UID;
        // ReportProgress fills in the rest.
        if (m_LastActive) {
            notification = *m_LastActive;
        } else if (pause) {
            notification.m_UID = GetUID();
        } else {
            // Nothing reported yet: the plug-in's first report tells.
            return;
        }
    }
    if (pause) {
        notification.m_State = PausedState();
    } else if (notification.m_State == TransferringState()) {
        return;
    }
    ReportProgress(notification);
}

// The states below Paused are the active ones of both kinds: querying, allocating and
// downloading; deploying, checking the server and uploading.
void CTransferJob::TakeReport(TransferNotification& notification)
{
    // A state of 0, or of Paused and above, passes through unchanged. For example, Downloading
    // reported while a pause is asked for goes out as Paused, while m_LastActive keeps Downloading
    // for the resume.
    const bool active = notification.m_State > 0 && notification.m_State < PausedState();
    std::lock_guard<std::mutex> lock(m_ReportedMutex);
    if (active) {
        m_LastActive = notification;
        if (m_PauseRequest) {
            notification.m_State = PausedState();
        }
    }
    m_LastReported = notification;
}

bool CTransferJob::AnnouncePause()
{
    if (!m_PauseRequest) {
        return false;
    }
    TransferNotification notification;
    {
        std::lock_guard<std::mutex> lock(m_ReportedMutex);
        // Prefers the last report as it went out, then the last active one, and failing both a
        // notification that carries only the UID.
        if (m_LastReported) {
            notification = *m_LastReported;
        } else if (m_LastActive) {
            notification = *m_LastActive;
        } else {
            notification.m_UID = GetUID();
        }
    }
    notification.m_State = PausedState();
    ReportProgress(notification);
    return true;
}

bool CTransferJob::CheckpointEntry(boost::property_tree::wptree& entry)
{
    std::lock_guard<std::mutex> lock(m_ResumeMutex);
    if (!m_ResumeState) {
        return false;
    }
    WriteEntry(entry, *m_ResumeState);
    return true;
}

void CTransferJob::SetResumeState(const boost::property_tree::wptree& pluginState)
{
    std::lock_guard<std::mutex> lock(m_ResumeMutex);
    m_ResumeState = pluginState;
}

void CTransferJob::SetActivePlugin(IPlugin* plugin)
{
    // Cleared first, so that the new plug-in's state is captured once again.
    m_Captured = false;
    m_ActivePlugin = plugin;
}

void CTransferJob::CaptureResumeState()
{
    IPlugin* plugin = m_ActivePlugin;
    // The exchange lets only the first call for the active plug-in take its state; later calls
    // return at once.
    if (!plugin || m_Captured.exchange(true)) {
        return;
    }
    try {
        // The plug-in's own thread: its state is not changing meanwhile.
        boost::property_tree::wptree state = plugin->SaveState();
        SetResumeState(state);
        m_Executive->TransferStateChanged();
    } catch (const std::exception& e) {
        Log(std::string("Exception taking the transfer's state: ") + e.what(), LogLevel::Error);
    }
}

void CTransferJob::ChangeResumeState(
    const std::function<bool(boost::property_tree::wptree&)>& change)
{
    {
        std::lock_guard<std::mutex> lock(m_ResumeMutex);
        // The change runs under the lock, so it cannot interleave with SetResumeState or
        // CheckpointEntry. The executive is told only after the lock is released.
        if (!m_ResumeState || !change(*m_ResumeState)) {
            return;
        }
    }
    m_Executive->TransferStateChanged();
}

} // namespace DAZodOravazore
