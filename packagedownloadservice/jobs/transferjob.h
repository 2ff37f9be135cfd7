#pragma once
// What a download and an upload job share: the requests through which the executive cancels,
// pauses and stops a transfer, which the job's plug-in polls, and the progress relay. Each
// flag is one atomic value, written by one side and polled by the other without a lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include <boost/property_tree/ptree.hpp>

#include "packagedownloadservice/jobs/job.h"
#include "packagedownloadservice/records/transfernotification.h"

namespace DAZodOravazore {

class IPlugin;

class CTransferJob : public CJob
{
public:
    using CJob::CJob;

    // Executive threads.
    void RequestCancel() { m_Interrupt = 1; }
    void SetPauseRequest(bool pause) { m_PauseRequest = pause; }
    // The same for a client's request: a change is reported at once, in whatever phase the
    // transfer is, also while its plug-in waits for a server. Going on in the phase that moves
    // data is left to the plug-in, which reports it with its progress.
    void RequestPause(bool pause);
    // Reports the transfer as paused again, as it was last reported (name, size, progress), when
    // a pause is asked for: a client that comes later learns of it. False when none is.
    bool AnnouncePause();
    // A running transfer is asked to stop so that it ends resumable: stop and interrupt set.
    bool RequestSave() override;

    // Plug-in thread.
    bool IsInterrupted() const override { return m_Interrupt != 0; }
    bool IsStopRequested() const { return m_StopRequest; }
    bool IsPauseRequested() const { return m_PauseRequest; }
    bool IsPaused() const { return m_Paused; }
    void SetPaused(bool paused) { m_Paused = paused; }
    const std::atomic<std::int32_t>* InterruptFlag() const { return &m_Interrupt; }
    // The bytes of the transfer's local file that were handed to the file system (not held in
    // a buffer): what a sync of the file makes durable.
    void SetBytesInFile(std::uint64_t bytes) { m_BytesInFile = bytes; }
    std::uint64_t GetBytesInFile() const { return m_BytesInFile; }
    // Fills in what the job reports its transfer under (package name and size, or the
    // notification UUID) and hands the notification to the executive, which may drop it.
    virtual void ReportProgress(TransferNotification notification) = 0;

    // Any thread: the saved entry that would resume the transfer from the last point its
    // plug-in could name (where a rebuilt job started, or where this run's transfer started);
    // false while there is none yet.
    bool CheckpointEntry(boost::property_tree::wptree& entry);

protected:
    // Plug-in thread (or RequestPause), in ReportProgress: notes the state the transfer reached
    // and, while a pause is asked for, reports an active state as paused, so that a client never
    // sees a paused transfer go on.
    void TakeReport(TransferNotification& notification);
    // The keys of the saved entry, with this plug-in state; a class that is never saved writes
    // nothing.
    virtual void WriteEntry(boost::property_tree::wptree& entry,
                            const boost::property_tree::wptree& pluginState)
    {
    }
    // A rebuilt job resumes from its saved plug-in state until its plug-in names a newer one.
    void SetResumeState(const boost::property_tree::wptree& pluginState);
    // Job thread: the plug-in whose state CaptureResumeState takes; null after its task.
    void SetActivePlugin(IPlugin* plugin);
    // Plug-in thread, once its transfer runs (the local file exists): takes its state once and
    // tells the executive that the saved entry changed.
    void CaptureResumeState();
    // Applies `change` to the state taken (when there is one); when it reports a change, the
    // executive is told.
    void ChangeResumeState(const std::function<bool(boost::property_tree::wptree&)>& change);

    std::atomic<std::int32_t> m_Interrupt{0};
    std::atomic<bool> m_PauseRequest{false};
    std::atomic<bool> m_Paused{false};
    std::atomic<bool> m_StopRequest{false};
    std::atomic<std::uint64_t> m_BytesInFile{0};

private:
    // The Paused state and the state in which the plug-in moves data, of the job's kind.
    std::int32_t PausedState() const;
    std::int32_t TransferringState() const;

    std::mutex m_ReportedMutex;
    // The last active state reported, to be reported again when a pause ends.
    std::optional<TransferNotification> m_LastActive;
    // The last report of any state, as it went out.
    std::optional<TransferNotification> m_LastReported;
    std::mutex m_ResumeMutex;
    std::optional<boost::property_tree::wptree> m_ResumeState;
    std::atomic<IPlugin*> m_ActivePlugin{nullptr};
    std::atomic<bool> m_Captured{false};
};

} // namespace DAZodOravazore
