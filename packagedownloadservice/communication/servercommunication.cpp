/*
 * Implements the service end of the protocol. StartUp launches the listener thread and blocks
 * until that thread signals that its queue exists or could not be made. ShutDown requests a stop,
 * joins the thread, then removes the service queue, stops the outboxes and closes the client
 * queues. Subscriptions map each UUID to a CSubscribers entry, alongside a set of queues
 * subscribed to every transfer. GetSubscribers, TakeSubscribers and the subscribe calls all work
 * under one recursive lock. The Provide and Finish methods build a fixed-size protocol message,
 * pick its recipients from those tables, and hand it to SendToAll with a priority and a reply
 * kind.
 */
#include "packagedownloadservice/communication/servercommunication.h"

#include <algorithm>
#include <utility>

#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"

namespace DAZodOravazore {

// The outboxes get four things: a way to open a client queue through m_ClientQueues, a way to drop
// a client, default limits, and a callback for each reply. That callback tells the executive a
// finished message was queued. It treats the reply as an upload when byte 4 equals the
// UploadFinished type code, and any reply of 4 bytes or fewer as not an upload.
CServerCommunication::CServerCommunication(IExecutive* executive)
    : m_Logger(GetLogger("[C ]")), m_Executive(executive),
      m_Outboxes(
          [this](const std::string& name, std::string& reason) {
              return m_ClientQueues.Get(name, reason);
          },
          [this](const std::string& name, const std::string& reason) { DropClient(name, reason); },
          CClientOutboxes::Limits{},
          [this](const OutgoingReply& reply) {
              m_Executive->FinishedMessageQueued(
                  reply.uid, reply.bytes.size() > 4 &&
                                 reply.bytes[4] ==
                                     static_cast<unsigned char>(ClientMessageType::UploadFinished));
          })
{
}

CServerCommunication::~CServerCommunication()
{
    // A joinable thread must not be destroyed; the owner normally shut down already.
    if (m_ListenerThread.joinable()) {
        ShutDown();
    }
    // Its thread may drop a client, which logs.
    m_Outboxes.Stop();
    ReleaseLogger(m_Logger);
}

void CServerCommunication::StartUp(const std::wstring& ipcFolder)
{
    LogTrace(m_Logger, "Starting up");
    // The folder is set before the started check, so a repeated StartUp still updates it.
    hv::platform::SetIPCFolder(ipcFolder);
    if (m_Started) {
        return;
    }
    LogIPCFolder();
    // The listener puts its queue in place of an old one.
    {
        std::lock_guard<std::mutex> lock(m_ReadyMutex);
        // Clearing the flag before the thread starts makes the wait below wait for this run's
        // listener, not a previous one.
        m_ListenerReady = false;
    }
    m_StopRequested = false;
    m_ListenerRunning = true;
    // Started before the listener runs, so that answers to its first request go out.
    m_Started = true;
    try {
        m_Outboxes.Start();
        m_ListenerThread = std::thread(&CServerCommunication::Listen, this);
    } catch (...) {
        m_Outboxes.Stop();
        m_ListenerRunning = false;
        m_Started = false;
        throw;
    }
    // Return only once the listener's queue exists (or could not be made), so that a
    // ShutDown right after this always finds it.
    std::unique_lock<std::mutex> lock(m_ReadyMutex);
    // The predicate makes a spurious wake-up wait again, and returns at once if the listener
    // signalled first.
    m_ReadyCondition.wait(lock, [this] { return m_ListenerReady; });
    lock.unlock();
    LogTrace(m_Logger, "Started up");
}

void CServerCommunication::ShutDown()
{
    LogTrace(m_Logger, "Shutting down");
    // Set first, so that the stop message counts; the listener also ends by itself once it
    // sees this, whatever became of the stop message.
    m_StopRequested = true;
    // The result is not checked. m_StopRequested alone lets the listener end.
    SendStopListener();
    if (m_ListenerThread.joinable()) {
        m_ListenerThread.join();
    }
    // This runs only after the join, so the listener is done with the service queue. The outboxes
    // stop before the client queues are cleared, because they open queues through m_ClientQueues.
    RemoveServerQueue();
    m_Outboxes.Stop();
    m_ClientQueues.Clear();
    m_Started = false;
    m_StopRequested = false;
    LogTrace(m_Logger, "Shut down");
}

bool CServerCommunication::RemoveServerQueue()
{
    // No link that another user made to the file can pass for the queue afterwards.
    m_ServiceQueuePlace.Retire();
    // Any exception from the removal is reported as false.
    m_ServiceQueuePlace.StopRemoval();
    try {
        return hv::platform::RemoveQueue(kServerQueueName);
    } catch (const std::exception&) {
        return false;
    }
}

void CServerCommunication::LogIPCFolder()
{
    Log(m_Logger, LogLevel::Trace,
        "Interprocess emulation folder: '" + hv::platform::SharedDirectory() + "'");
}

void CServerCommunication::Subscribe(const std::string& queueName, const boost::uuids::uuid& uid,
                                     SubscriptionPurpose purpose)
{
    std::lock_guard<std::recursive_mutex> lock(m_SubscriberLock);
    const auto [entry, created] = m_Subscribers.try_emplace(uid);
    // A new entry is seeded with the all-transfer subscribers, so that a take that is not own-only
    // still reaches them.
    if (created) {
        for (const std::string& name : m_DownloadSubscribers) {
            entry->second.insert(name);
        }
    }
    // A transfer whose reply queue was refused starts without a subscriber of its own.
    if (!queueName.empty()) {
        // An empty name only creates or seeds the entry.
        entry->second.Add(queueName, purpose);
    }
}

std::vector<std::string> CServerCommunication::GetSubscribers(const boost::uuids::uuid& uid)
{
    std::lock_guard<std::recursive_mutex> lock(m_SubscriberLock);
    const auto entry = m_Subscribers.find(uid);
    if (entry == m_Subscribers.end()) {
        // No client asked for this transfer in this run (it was restored from the saved jobs):
        // it still reaches the clients subscribed to every transfer.
        return {m_DownloadSubscribers.begin(), m_DownloadSubscribers.end()};
    }
    return entry->second.All();
}

std::vector<std::string> CServerCommunication::TakeSubscribers(const boost::uuids::uuid& uid,
                                                               SubscriptionPurpose purpose,
                                                               bool ownOnly)
{
    std::lock_guard<std::recursive_mutex> lock(m_SubscriberLock);
    const auto entry = m_Subscribers.find(uid);
    if (entry == m_Subscribers.end()) {
        // A UUID without an entry answers to the all-transfer set, and nothing is cleared.
        return {m_DownloadSubscribers.begin(), m_DownloadSubscribers.end()};
    }
    const std::set<std::string>& own = entry->second.Of(purpose);
    // The names are copied before the clears below empty the sets they come from.
    std::vector<std::string> names =
        ownOnly ? std::vector<std::string>(own.begin(), own.end()) : entry->second.All();
    entry->second.Clear(purpose);
    if (purpose == SubscriptionPurpose::Transfer) {
        entry->second.Clear(SubscriptionPurpose::FollowUp);
    }
    // An entry left with clients subscribed to every transfer only says what no entry says.
    const std::vector<std::string> left = entry->second.All();
    // Removing an entry that holds nothing beyond the all-transfer set changes no answer, because
    // GetSubscribers then falls back to that same set. This also covers an entry left empty.
    if (std::includes(m_DownloadSubscribers.begin(), m_DownloadSubscribers.end(), left.begin(),
                      left.end())) {
        m_Subscribers.erase(entry);
    }
    return names;
}

void CServerCommunication::SubscribeToDownloads(const std::string& queueName, bool on)
{
    std::lock_guard<std::recursive_mutex> lock(m_SubscriberLock);
    if (on) {
        m_DownloadSubscribers.insert(queueName);
        // Every existing entry mirrors the change, so entries keep holding the all-transfer names
        // they were seeded with.
        for (auto& entry : m_Subscribers) {
            entry.second.insert(queueName);
        }
    } else {
        m_DownloadSubscribers.erase(queueName);
        for (auto& entry : m_Subscribers) {
            entry.second.erase(queueName);
        }
    }
}

void CServerCommunication::CopySubscribers(const boost::uuids::uuid& from,
                                           const boost::uuids::uuid& to)
{
    // The recursive lock lets GetSubscribers and Subscribe take it again inside this loop, so the
    // copy happens as one step.
    std::lock_guard<std::recursive_mutex> lock(m_SubscriberLock);
    // Every client of `from` hears of the transfer it needs first, until that transfer ends.
    for (const std::string& name : GetSubscribers(from)) {
        Subscribe(name, to, SubscriptionPurpose::FollowUp);
    }
}

namespace {

template <typename Servers>
void FillInformationBlock(PackageInformationBlock& block, bool found, const boost::uuids::uuid& uid,
                          const Servers& servers, std::uint64_t size, std::uint64_t downloadSize,
                          const std::wstring& name, const std::wstring& author,
                          const std::wstring& description)
{
    block.found = found ? 1 : 0;
    PutUuid(block.uid, uid);
    std::size_t count = 0;
    for (const std::wstring& server : servers) {
        // At most kMaxInformationServers names are encoded; the rest are skipped.
        if (count == kMaxInformationServers) {
            break;
        }
        EncodeText(block.servers[count++], server);
    }
    block.serverCount = static_cast<std::int8_t>(count);
    block.size = size;
    block.downloadSize = downloadSize;
    EncodeText(block.name, name);
    EncodeText(block.author, author);
    EncodeText(block.description, description);
}

} // namespace

void CServerCommunication::ProvidePackageInfo(const boost::uuids::uuid& uid,
                                              const PackageInfo& info)
{
    LogTrace(m_Logger, "ProvidePackageInfo");
    if (!m_Started) {
        return;
    }
    QueryPackageClientMessage message{};
    message.header = MakeClientMessageHeader(ClientMessageType::QueryPackage);
    // A transfer that is neither downloading nor waiting for its base is reported as found.
    message.found = info.held == PackageInfo::HeldTransfer::Downloading      ? kQueryDownloading
                    : info.held == PackageInfo::HeldTransfer::WaitingForBase ? kQueryWaitingForBase
                                                                             : kQueryFound;
    message.isDelta = info.isDelta ? 1 : 0;
    message.baseAlreadyPresent = info.baseAlreadyPresent ? 1 : 0;
    message.deltaAlreadyPresent = info.deltaAlreadyPresent ? 1 : 0;
    FillInformationBlock(message.base, info.basePackageFound, info.uidBase, info.baseServers,
                         info.baseSize, info.baseDownloadSize, info.baseName, info.baseAuthor,
                         info.baseDescription);
    FillInformationBlock(message.delta, info.deltaPackageFound, info.uidDelta, info.deltaServers,
                         info.deltaSize, info.deltaDownloadSize, info.deltaName, info.deltaAuthor,
                         info.deltaDescription);
    // Only the Answer subscriptions end here. Progress and transfer subscribers stay.
    SendToAll(TakeSubscribers(uid, SubscriptionPurpose::Answer), &message, sizeof(message),
              kAnswerPriority, ReplyKind::Other);
}

void CServerCommunication::ProvideDownloadProgress(const boost::uuids::uuid& uid,
                                                   std::int32_t state, float percent,
                                                   std::uint64_t progressValue,
                                                   const std::wstring& name, std::uint64_t size)
{
    ProvideProgress(uid, state, percent, progressValue, name, size, false);
}

void CServerCommunication::ProvideUploadProgress(const boost::uuids::uuid& uid, std::int32_t state,
                                                 float percent, std::uint64_t progressValue,
                                                 const std::wstring& name, std::uint64_t size)
{
    ProvideProgress(uid, state, percent, progressValue, name, size, true);
}

void CServerCommunication::ProvideProgress(const boost::uuids::uuid& uid, std::int32_t state,
                                           float percent, std::uint64_t progressValue,
                                           const std::wstring& name, std::uint64_t size,
                                           bool upload)
{
    if (!m_Started) {
        return;
    }
    const bool known = upload ? IsUploadProgressState(state) : IsDownloadProgressState(state);
    // An unknown state is logged and sent as 0. A state of 0 passes without a log.
    if (!known && state != 0) {
        LogError(m_Logger, upload ? "Undefined uploadstate!" : "Undefined downloadstate!");
        state = 0;
    }
    const std::vector<std::string> subscribers = GetSubscribers(uid);
    // With no recipient, no message is built.
    if (subscribers.empty()) {
        return;
    }
    ProgressClientMessage message{};
    message.header = MakeClientMessageHeader(upload ? ClientMessageType::UploadProgress
                                                    : ClientMessageType::DownloadProgress);
    PutUuid(message.uid, uid);
    message.state = state;
    message.percent = percent;
    message.progressValue = progressValue;
    EncodeText(message.name, name);
    message.size = size;
    SendToAll(subscribers, &message, sizeof(message), kProgressPriority, ReplyKind::Progress);
}

void CServerCommunication::FinishDownload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                                          std::int32_t outcome)
{
    Finish(uid, resultCode, outcome, false);
}

void CServerCommunication::FinishUpload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                                        std::int32_t outcome)
{
    Finish(uid, resultCode, outcome, true);
}

void CServerCommunication::Finish(const boost::uuids::uuid& uid, std::int32_t resultCode,
                                  std::int32_t outcome, bool upload)
{
    if (!m_Started) {
        return;
    }
    LogTrace(m_Logger, upload ? "FinishUpload" : "FinishDownload");
    // The subscribers are taken and dropped in one step: a client that subscribes after this
    // starts a new entry instead of being removed unanswered. The end of a transfer that
    // another follows (outcome 0) reaches only the clients that asked for it itself.
    const std::vector<std::string> subscribers =
        TakeSubscribers(uid, SubscriptionPurpose::Transfer, outcome == 0);
    if (subscribers.empty()) {
        return;
    }
    FinishedClientMessage message{};
    if (upload) {
        UploadFinishedResult wire{};
        // When the code cannot be mapped, the zero-initialized wire value is still sent after the
        // log line.
        if (!ToWireResult(resultCode, wire)) {
            LogError(m_Logger, "Unknown upload result");
        }
        message.header = MakeClientMessageHeader(ClientMessageType::UploadFinished);
        message.result = static_cast<std::int32_t>(wire);
    } else {
        DownloadFinishedResult wire{};
        if (!ToWireResult(resultCode, wire)) {
            LogError(m_Logger, "Unknown download result");
        }
        message.header = MakeClientMessageHeader(ClientMessageType::DownloadFinished);
        message.result = static_cast<std::int32_t>(wire);
    }
    PutUuid(message.uid, uid);
    SendToAll(subscribers, &message, sizeof(message), kFinishedPriority, ReplyKind::Finished);
}

} // namespace DAZodOravazore
