/*
 * Throttles the progress reports sent to the wrapped server, tracking each transfer by UUID. Each
 * progress report goes through Offer. Under m_Mutex, Offer compares the report with the upload
 * flag and state last forwarded for that transfer. It forwards the report, or it keeps only the
 * newest one as `held`. The finish calls first flush the held report, then forward the finished
 * message and forget the transfer. The lock stays held across those steps, so the two messages
 * leave in that order. Every other call passes straight to the wrapped server.
 */
#include "packagedownloadservice/communication/coalescedprogress.h"

#include <utility>

#include "packagedownloadservice/protocol/messagecodes.h"

namespace DAZodOravazore {

// Takes ownership of the wrapped server. `now` is called once per progress report.
CCoalescedProgress::CCoalescedProgress(std::unique_ptr<IServerCommunication> server,
                                       std::function<Clock::time_point()> now)
    : m_Server(std::move(server)), m_Now(std::move(now))
{
}

void CCoalescedProgress::StartUp(const std::wstring& ipcFolder)
{
    m_Server->StartUp(ipcFolder);
}

void CCoalescedProgress::ShutDown()
{
    m_Server->ShutDown();
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Reports still held are dropped here, not forwarded.
    m_Transfers.clear();
}

bool CCoalescedProgress::IsStarted()
{
    return m_Server->IsStarted();
}

void CCoalescedProgress::ProvidePackageInfo(const boost::uuids::uuid& uid, const PackageInfo& info)
{
    m_Server->ProvidePackageInfo(uid, info);
}

void CCoalescedProgress::ProvideDownloadProgress(const boost::uuids::uuid& uid, std::int32_t state,
                                                 float percent, std::uint64_t progressValue,
                                                 const std::wstring& name, std::uint64_t size)
{
    Offer({uid, false, state, percent, progressValue, name, size});
}

void CCoalescedProgress::ProvideUploadProgress(const boost::uuids::uuid& uid, std::int32_t state,
                                               float percent, std::uint64_t progressValue,
                                               const std::wstring& name, std::uint64_t size)
{
    Offer({uid, true, state, percent, progressValue, name, size});
}

void CCoalescedProgress::FinishDownload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                                        std::int32_t outcome)
{
    // The lock keeps a concurrent Offer for this UUID from slipping between the flushed report and
    // the finished message. An Offer that comes later creates a fresh entry and is forwarded at
    // once.
    std::lock_guard<std::mutex> lock(m_Mutex);
    FlushAndForget(uid);
    m_Server->FinishDownload(uid, resultCode, outcome);
}

void CCoalescedProgress::FinishUpload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                                      std::int32_t outcome)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    FlushAndForget(uid);
    m_Server->FinishUpload(uid, resultCode, outcome);
}

void CCoalescedProgress::CopySubscribers(const boost::uuids::uuid& from,
                                         const boost::uuids::uuid& to)
{
    m_Server->CopySubscribers(from, to);
}

std::size_t CCoalescedProgress::TrackedTransfers() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Transfers.size();
}

void CCoalescedProgress::Offer(Report report)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const Clock::time_point now = m_Now();
    // A UUID seen for the first time gets a default Transfer, and `first` marks it as changed.
    const auto [entry, first] = m_Transfers.try_emplace(report.uid);
    Transfer& transfer = entry->second;
    const bool changed =
        first || transfer.upload != report.upload || transfer.state != report.state;
    // A paused transfer reports nothing after its report of the pause: a repeat (the pause told
    // again to clients that came later) would otherwise be held for good.
    const bool paused = report.state == static_cast<std::int32_t>(DownloadProgressState::Paused);
    // Example with kInterval of 100 ms: a report sent at t=0 is followed by a same-state report at
    // t=40, which is held. A same-state report at t=120 is forwarded, and the t=40 report is
    // discarded unsent.
    if (!changed && !paused && now - transfer.sent < kInterval) {
        transfer.held = std::move(report);
        return;
    }
    // The last report of the state before goes out ahead of the new state.
    if (changed && transfer.held) {
        // A held report is flushed only on a state or direction change. Without a change, the
        // newer report supersedes it.
        Forward(*transfer.held);
    }
    transfer.held.reset();
    transfer.upload = report.upload;
    transfer.state = report.state;
    // The interval restarts from each forwarded report, not from the first one.
    transfer.sent = now;
    Forward(report);
}

void CCoalescedProgress::Forward(const Report& report)
{
    // The upload flag decides which call on the wrapped server carries the report.
    if (report.upload) {
        m_Server->ProvideUploadProgress(report.uid, report.state, report.percent,
                                        report.progressValue, report.name, report.size);
    } else {
        m_Server->ProvideDownloadProgress(report.uid, report.state, report.percent,
                                          report.progressValue, report.name, report.size);
    }
}

void CCoalescedProgress::FlushAndForget(const boost::uuids::uuid& uid)
{
    const auto entry = m_Transfers.find(uid);
    if (entry == m_Transfers.end()) {
        return;
    }
    if (entry->second.held) {
        Forward(*entry->second.held);
    }
    // Erasing the entry makes the next report for this UUID count as a first one.
    m_Transfers.erase(entry);
}

} // namespace DAZodOravazore
