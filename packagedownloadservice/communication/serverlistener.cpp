// The listener thread: reads the service queue, checks every request and hands it on.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "packagedownloadservice/communication/listenerwait.h"
#include "packagedownloadservice/communication/servercommunication.h"
#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"
#include "platform/service_control/service_control.h"

namespace DAZodOravazore {

namespace {

// Requests of versions 1 and 2 are read.
constexpr std::int32_t kFirstProtocolVersion = 1;

// A rule size of zero turns the size check off, so any length passes; RefreshPackageDirectory and
// StopListener use it, and even an empty message of those types gets past the size check.
constexpr std::size_t kAnySize = 0;

// One rule per message type, read by HandleRequest in this order: the size check, the reply queue
// check, then the trace written just before the request is dispatched.
struct RequestRule
{
    // An exact byte count, except for DownloadPackage, which HandleRequest also accepts at the V1
    // size.
    std::size_t size;     // required size, kAnySize for any
    const char* sizeName; // name in the size error
    const char* trace;    // traced before the request is handled
    // When true, the reply queue decoded from the header must pass IsClientQueueName, or the
    // request is dropped before any handling.
    bool usesReplyQueue;  // the request's reply queue is subscribed or answered
};

// The table is indexed directly by the message type number, so each entry must sit at the position
// of its ServerMessageType value. Adding a type means inserting its rule at that index. The
// leading empty entry is never read, because types below kFirstServerMessageType are rejected
// before the table is used.
const RequestRule kRules[kLastServerMessageType + 1] = {
    {},
    {sizeof(QueryPackageServerMessage), "QueryPackageStatus", "QueryPackage", true},
    {sizeof(DownloadPackageServerMessage), "DownloadPackage", "DownloadPackage", true},
    {sizeof(PauseDownloadServerMessage), "PauseDownloadServerMessage", "PauseDownload", false},
    {sizeof(ResumeDownloadServerMessage), "ResumeDownloadServerMessage", "ResumeDownload", false},
    {sizeof(CancelDownloadServerMessage), "CancelDownloadServerMessage", "CancelDownload", false},
    {kAnySize, "", "RefreshPackageDirectory", false},
    {sizeof(ServerMessageHeader), "QueryServerStats", "QueryServerStats", true},
    {sizeof(ServerMessageHeader), "QueryVersion", "QueryServerVersion", true},
    {sizeof(ServerMessageHeader), "(Un)subscribe", "SubscribeToDownloads ON", true},
    {sizeof(ServerMessageHeader), "(Un)subscribe", "SubscribeToDownloads OFF", true},
    {sizeof(ServerMessageHeader), "pause/resume downloading", "PauseDownloading ON", false},
    {sizeof(ServerMessageHeader), "pause/resume downloading", "PauseDownloading OFF", false},
    {kAnySize, "", "Shutting down message queue", false},
    {sizeof(ServerMessageHeader), "QueryConfigurationFilePath", "QueryServerConfigurationFilePath",
     true},
    {sizeof(ServerMessageHeader), "ReloadConfiguration", "ReloadConfigurationFile", false},
    {sizeof(UploadPackageServerMessage), "UploadPackage", "UploadPackage", true},
    {sizeof(ServerMessageHeader), "pause/resume uploading", "PauseUploading ON", false},
    {sizeof(ServerMessageHeader), "pause/resume uploading", "PauseUploading OFF", false},
    {sizeof(UuidServerMessage), "PauseUpload", "PauseUpload", false},
    {sizeof(UuidServerMessage), "ResumeUpload", "ResumeUpload", false},
    {sizeof(UuidServerMessage), "CancelUpload", "CancelUpload", false},
};

// Whether a request of the type subscribes its reply queue.
bool Subscribes(int type)
{
    // These four types must pass AdmitSubscriber first. The other types that use a reply queue
    // (stats, version, configuration path, unsubscribe) are answered without admission.
    switch (static_cast<ServerMessageType>(type)) {
    case ServerMessageType::QueryPackage:
    case ServerMessageType::DownloadPackage:
    case ServerMessageType::UploadPackage:
    case ServerMessageType::SubscribeToDownloads:
        return true;
    default:
        return false;
    }
}

// Whether a request of the type starts a transfer.
bool StartsTransfer(int type)
{
    // Consulted only when admission is refused. A type listed here is still dispatched, with an
    // empty reply queue; any other type is dropped.
    const auto request = static_cast<ServerMessageType>(type);
    return request == ServerMessageType::DownloadPackage ||
           request == ServerMessageType::UploadPackage;
}

// Copies the bytes into a value-initialised record instead of casting the buffer, so the record's
// alignment and type rules hold whatever the buffer is. It always reads sizeof(Record) bytes,
// which is why HandleRequest checks the message size first.
template <typename Record> Record ReadRecord(const unsigned char* buffer)
{
    Record record{};
    std::memcpy(&record, buffer, sizeof(Record));
    return record;
}

// Reads the buffer as a UuidServerMessage whatever the request type was, and converts its uid
// field with GetUuid.
boost::uuids::uuid ReadUuid(const unsigned char* buffer)
{
    return GetUuid(ReadRecord<UuidServerMessage>(buffer).uid);
}

// A server entry from its address and property fields; the properties count only when the
// address is given, entries with an empty key are skipped, later keys replace earlier ones.
template <std::size_t A, typename Entry, std::size_t N>
ServerAddress ReadServer(const char16_t (&address)[A], const Entry (&entries)[N])
{
    ServerAddress server;
    server.m_Address = DecodeText(address);
    // For example, a delta server with an empty address comes back with no properties, even when
    // its property fields carry keys.
    if (!server.m_Address.empty()) {
        for (const Entry& entry : entries) {
            std::wstring key = DecodeText(entry.key);
            if (!key.empty()) {
                server.SetProperty(std::move(key), DecodeText(entry.value));
            }
        }
    }
    return server;
}

// Builds a current-layout download request from a V1 one. Each field is copied with the size of
// the current field. Anything the copies do not reach keeps the zero from message{}, so code that
// reads the result sees a single layout.
DownloadPackageServerMessage FromV1(const DownloadPackageServerMessageV1& old)
{
    DownloadPackageServerMessage message{};
    message.header = old.header;
    std::memcpy(message.packageUid, old.packageUid, sizeof(message.packageUid));
    std::memcpy(message.serverAddress, old.serverAddress, sizeof(message.serverAddress));
    std::memcpy(message.deltaServerAddress, old.deltaServerAddress,
                sizeof(message.deltaServerAddress));
    std::memcpy(message.serverProperties, old.serverProperties, sizeof(message.serverProperties));
    std::memcpy(message.deltaServerProperties, old.deltaServerProperties,
                sizeof(message.deltaServerProperties));
    return message;
}

} // namespace

// Returns null on failure, with reason filled. A displaced foreign entry is logged even when the
// queue itself is made.
std::unique_ptr<CQueueFile> CServerCommunication::MakeServerQueue(std::string& reason)
{
    // Put in place over the old queue (or whatever stands there) in one step: the name never
    // leads nowhere, so nobody can take it meanwhile.
    std::string displaced;
    auto queue = m_ServiceQueuePlace.MakeQueue(kServerQueueMessages, kServerQueueMessageSize,
                                               displaced, reason);
    if (!displaced.empty()) {
        // Logged through the client-caused log: the entry at the name was put there by someone
        // else.
        m_ClientCausedLog.Write(m_Logger, LogLevel::Error, "service queue place", displaced);
    }
    if (!queue) {
        return nullptr;
    }
    // Every queue made here is a new object, so the waker is set again after each remake.
    queue->SetLibraryWaker(&m_ClientQueues.Waker());
    return queue;
}

// An empty failure clears the service status note; any other text is logged and shown as the note.
// Listen calls this only when the text changes, so a queue that keeps failing for the same reason
// is reported once.
void CServerCommunication::ReportServerQueue(const std::string& failure)
{
    if (failure.empty()) {
        hv::platform::scm::SetStatusNote("");
        return;
    }
    const std::string text = "Message queue cannot be made: " + failure;
    Log(m_Logger, LogLevel::Error, text);
    hv::platform::scm::SetStatusNote(text);
}

// Runs until a stop is requested, an accepted StopListener arrives, or an exception escapes the
// loop. Each pass, CListenerWait picks one step: pause, wait, make the queue, check it, or
// receive. Every exit path clears the status note, signals readiness and clears m_ListenerRunning.
void CServerCommunication::Listen()
{
    bool readySignalled = false;
    // The flag is set under m_ReadyMutex, so a thread that tests m_ListenerReady under the same
    // mutex cannot miss the notification. readySignalled keeps it to one signal per run, even
    // though several paths call it.
    const auto signalReady = [&] {
        if (!readySignalled) {
            readySignalled = true;
            std::lock_guard<std::mutex> lock(m_ReadyMutex);
            m_ListenerReady = true;
            m_ReadyCondition.notify_all();
        }
    };
    try {
        // Aligned for every record; bytes past a short message are cleared per message.
        std::vector<std::uint64_t> storage(kServerQueueMessageSize / sizeof(std::uint64_t));
        auto* buffer = reinterpret_cast<unsigned char*>(storage.data());
        std::unique_ptr<CQueueFile> queue;
        // Rings when a library sender puts a request in: no short waits needed for those.
        std::unique_ptr<hv::platform::CQueueDoorbell> doorbell;
        // The doorbell of a queue being replaced, taken down once the new queue has its name.
        std::unique_ptr<hv::platform::CQueueDoorbell> retiredDoorbell;
        std::string failure; // why the queue could not be made, as last reported
        // Starts its timing from now. It decides each pass's step and paces waits, retries and
        // lock reports.
        CListenerWait waiting(CQueueFile::Clock::now());
        for (;;) {
            // Tested at the top of every pass, so a stop takes effect once the current sleep, wait
            // or request returns.
            if (m_StopRequested) {
                LogTrace(m_Logger, kRules[static_cast<int>(ServerMessageType::StopListener)].trace);
                break;
            }
            const auto now = CQueueFile::Clock::now();
            if (queue) {
                std::string lost;
                // Lost returns true at most once per check interval. Clearing the queue makes a
                // later pass choose MakeQueue. The working doorbell is kept as retiredDoorbell
                // rather than destroyed.
                if (m_ServiceQueuePlace.Lost(now, lost)) {
                    m_ClientCausedLog.Write(m_Logger, LogLevel::Error, "lost service queue", lost);
                    retiredDoorbell = std::move(doorbell);
                    queue.reset();
                    continue;
                }
                // DoorbellTried records each attempt, so a doorbell that fails to start is retried
                // only when DoorbellDue allows, not on every pass.
                if (!doorbell && waiting.DoorbellDue(now)) {
                    waiting.DoorbellTried(now);
                    doorbell = queue->StartDoorbell();
                }
            }
            const CListenerWait::Next next =
                waiting.Decide(now, queue != nullptr, queue && queue->MayHaveMessages(),
                               doorbell && doorbell->Working());
            std::size_t size = 0;
            unsigned int priority = 0;
            // Filled by Check or Receive when they fail, and used only in the broken-queue
            // message.
            const char* reason = nullptr;
            auto result = CQueueFile::Result::Empty;
            switch (next.step) {
            case CListenerWait::Step::Pause:
                std::this_thread::sleep_for(next.wait);
                continue;
            case CListenerWait::Step::Wait:
                // WaitForMessages' result is passed to Waited so the next Decide can take it into
                // account.
                waiting.Waited(queue->WaitForMessages(next.wait));
                continue;
            case CListenerWait::Step::MakeQueue: {
                std::string why;
                queue = MakeServerQueue(why);
                retiredDoorbell.reset();
                // Records whether the attempt worked, which lets Decide pace further MakeQueue
                // attempts.
                waiting.QueueMade(now, queue != nullptr);
                if (!queue) {
                    // For example, two failures with the same text report once, and a third with a
                    // different text reports again.
                    if (why != failure) {
                        failure = why;
                        ReportServerQueue(failure);
                    }
                    // Readiness is signalled even when the queue could not be made, so the thread
                    // waiting for the listener does not block while retries continue.
                    signalReady();
                    continue;
                }
                // Started now, so that no wake-up of a client waits for it.
                m_ClientQueues.Waker().Prepare();
                signalReady();
                // After a failure, the first success reports an empty text, which clears the
                // status note.
                if (!failure.empty()) {
                    failure.clear();
                    ReportServerQueue(failure);
                }
                LogTrace(m_Logger, "Listening on message queue");
                continue;
            }
            case CListenerWait::Step::Check:
                // Each lock attempt is bounded by now + kQueueLockTimeout. An expired lock shows
                // up as LockBusy and is handled below like a broken queue.
                result = queue->Check(now + kQueueLockTimeout, reason);
                break;
            case CListenerWait::Step::Receive:
                result = queue->Receive(buffer, size, priority, now + kQueueLockTimeout, reason);
                break;
            }
            // Lock wait time is gathered on every Check or Receive. LockReport returns text only
            // when it judges the wait worth a warning.
            waiting.LockWaited(queue->LastLockWait());
            const std::string held = waiting.LockReport(CQueueFile::Clock::now());
            if (!held.empty()) {
                m_ClientCausedLog.Write(m_Logger, LogLevel::Warn, "queue lock held", held);
            }
            // Both results replace the queue. The broken queue is reset, and the next pass makes a
            // new one.
            if (result == CQueueFile::Result::Broken || result == CQueueFile::Result::LockBusy) {
                m_ClientCausedLog.Write(m_Logger, LogLevel::Error, "broken service queue",
                                        std::string("Message queue broken (") + reason +
                                            "): made afresh");
                // The requests still readable in it are served before the new queue is made.
                const auto salvaged =
                    queue->Salvage(CQueueFile::Clock::now() + CListenerWait::kSalvageLockWait);
                retiredDoorbell = std::move(doorbell);
                queue.reset();
                bool stop = false;
                // Salvaged requests go through HandleRequest just like received ones. If one of
                // them is an accepted StopListener, the listener ends and the rest are dropped.
                for (const CQueueFile::Salvaged& request : salvaged) {
                    std::memcpy(buffer, request.bytes.data(), request.bytes.size());
                    if (!HandleRequest(buffer, request.bytes.size())) {
                        stop = true;
                        break;
                    }
                }
                if (stop) {
                    break;
                }
                continue;
            }
            // A request is taken even when a library sender waiting for room is not woken yet
            // (NotWoken): its wake-up comes later, and the queue stays as it is.
            if (next.step == CListenerWait::Step::Receive && CQueueFile::Delivered(result)) {
                waiting.Received(CQueueFile::Clock::now());
                // HandleRequest returns false only for a StopListener sent while a stop is
                // requested.
                if (!HandleRequest(buffer, size)) {
                    break;
                }
            }
        }
    } catch (const std::exception& error) {
        // An exception from the queue or the wait ends the loop, but the cleanup below still runs.
        Log(m_Logger, LogLevel::Error, std::string("Exception! ") + error.what());
    }
    // What kept the queue from being made no longer matters once nothing listens.
    ReportServerQueue("");
    signalReady();
    m_ListenerRunning = false;
}

// Checks are done in this order: version, type range, size, then the reply queue name. Each failed
// check drops the request and returns true. Only a wrong version is dropped without a log; the
// others go to the client-caused log.
bool CServerCommunication::HandleRequest(unsigned char* buffer, std::size_t size)
{
    // A message shorter than the header is read with zeros in place of the missing bytes,
    // never with what an earlier message left in the buffer.
    if (size < sizeof(ServerMessageHeader)) {
        // For example, an empty message becomes an all-zero header. Its version 0 is below
        // kFirstProtocolVersion, so it is dropped silently.
        std::memset(buffer + size, 0, sizeof(ServerMessageHeader) - size);
    }
    const ServerMessageHeader header = ReadRecord<ServerMessageHeader>(buffer);
    if (header.version < kFirstProtocolVersion || header.version > kProtocolVersion) {
        return true;
    }
    const int type = header.type;
    // This range check must come before kRules is indexed, because the table holds exactly
    // kLastServerMessageType + 1 entries.
    if (type < kFirstServerMessageType || type > kLastServerMessageType) {
        m_ClientCausedLog.Write(m_Logger, LogLevel::Error, "unknown type",
                                "Unknown server message!");
        return true;
    }
    const RequestRule& rule = kRules[type];
    // For example, DownloadPackage accepts either sizeof(DownloadPackageServerMessage) or
    // sizeof(DownloadPackageServerMessageV1). HandleDownloadPackage later tells the two apart by
    // this same size.
    const bool sizeOk = rule.size == kAnySize || size == rule.size ||
                        (type == static_cast<int>(ServerMessageType::DownloadPackage) &&
                         size == sizeof(DownloadPackageServerMessageV1));
    if (!sizeOk) {
        const std::string text =
            std::string("Invalid message size for ") + rule.sizeName + " message";
        m_ClientCausedLog.Write(m_Logger, LogLevel::Error, text, text);
        return true;
    }
    // Decoded for every request, but checked only when the rule uses a reply queue. Dispatch
    // passes it on even to types that ignore it.
    const std::string replyQueue = DecodeName(header.replyQueue);
    if (rule.usesReplyQueue && !hv::platform::IsClientQueueName(replyQueue)) {
        const std::string text =
            std::string("Invalid reply queue name in ") + rule.sizeName + " message";
        m_ClientCausedLog.Write(m_Logger, LogLevel::Error, text, text);
        return true;
    }
    // StopListener never reaches Dispatch, because it is handled completely here.
    if (type == static_cast<int>(ServerMessageType::StopListener)) {
        // Ends the listener only when the service itself is stopping it.
        if (!m_StopRequested) {
            return true;
        }
        LogTrace(m_Logger, rule.trace);
        return false;
    }
    LogTrace(m_Logger, rule.trace);
    // A failure while handling one request is logged; the next request is still served.
    try {
        // A refused reply queue is not subscribed. A question is then dropped, as nobody could
        // hear its answer; a transfer still starts (its client may have asked and gone, and
        // will ask about it later), without a subscriber.
        if (Subscribes(type) && !AdmitSubscriber(replyQueue)) {
            if (!StartsTransfer(type)) {
                return true;
            }
            Dispatch(type, buffer, size, std::string());
            return true;
        }
        Dispatch(type, buffer, size, replyQueue);
    } catch (const std::exception& error) {
        // Requests can cause these at will (a thread that cannot be started, say).
        m_ClientCausedLog.Write(m_Logger, LogLevel::Error, "request exception",
                                std::string("Exception! ") + error.what());
    } catch (...) {
        m_ClientCausedLog.Write(m_Logger, LogLevel::Error, "request exception",
                                "Exception! unknown");
    }
    return true;
}

// Maps each type to either the executive or a handler that builds an answer. Handlers that reply
// take replyQueue, which is empty when admission was refused for a transfer.
void CServerCommunication::Dispatch(int type, const unsigned char* buffer, std::size_t size,
                                    const std::string& replyQueue)
{
    switch (static_cast<ServerMessageType>(type)) {
    case ServerMessageType::QueryPackage: {
        const boost::uuids::uuid uid = ReadUuid(buffer);
        // The reply queue is subscribed for the uid before the executive is asked about it.
        Subscribe(replyQueue, uid, SubscriptionPurpose::Answer);
        m_Executive->QueryPackage(uid);
        break;
    }
    case ServerMessageType::DownloadPackage:
        HandleDownloadPackage(buffer, size, replyQueue);
        break;
    case ServerMessageType::PauseDownload:
        m_Executive->PauseDownload(ReadUuid(buffer));
        break;
    case ServerMessageType::ResumeDownload:
        m_Executive->ResumeDownload(ReadUuid(buffer));
        break;
    case ServerMessageType::CancelDownload:
        m_Executive->CancelDownload(ReadUuid(buffer));
        break;
    case ServerMessageType::RefreshPackageDirectory:
        m_Executive->RefreshPackageDirectory();
        break;
    case ServerMessageType::QueryServerStats:
        HandleQueryServerStats(replyQueue);
        break;
    case ServerMessageType::QueryServerVersion:
        HandleQueryServerVersion(replyQueue);
        break;
    case ServerMessageType::SubscribeToDownloads:
        // SubscribeToDownloads runs inside the callback given to SubscribedToAllTransfers, so the
        // executive controls when it runs.
        m_Executive->SubscribedToAllTransfers([&] { SubscribeToDownloads(replyQueue, true); });
        break;
    case ServerMessageType::UnsubscribeFromDownloads:
        SubscribeToDownloads(replyQueue, false);
        break;
    case ServerMessageType::PauseDownloading:
        m_Executive->PauseAllDownloads();
        break;
    case ServerMessageType::ResumeDownloading:
        m_Executive->ResumeAllDownloads();
        break;
    // Never reached with an effect, because HandleRequest returns before dispatching StopListener.
    case ServerMessageType::StopListener:
        break;
    case ServerMessageType::QueryServerConfigurationFilePath:
        HandleQueryServerConfigurationFilePath(replyQueue);
        break;
    case ServerMessageType::ReloadConfigurationFile:
        m_Executive->ReloadConfiguration();
        break;
    case ServerMessageType::UploadPackage:
        HandleUploadPackage(buffer, replyQueue);
        break;
    case ServerMessageType::PauseUploading:
        m_Executive->PauseAllUploads();
        break;
    case ServerMessageType::ResumeUploading:
        m_Executive->ResumeAllUploads();
        break;
    case ServerMessageType::PauseUpload:
        m_Executive->PauseUpload(ReadUuid(buffer));
        break;
    case ServerMessageType::ResumeUpload:
        m_Executive->ResumeUpload(ReadUuid(buffer));
        break;
    case ServerMessageType::CancelUpload:
        m_Executive->CancelUpload(ReadUuid(buffer));
        break;
    }
}

// The size tells the two layouts apart. A V1 record is converted through FromV1, so the rest of
// the method reads only the current layout.
void CServerCommunication::HandleDownloadPackage(const unsigned char* buffer, std::size_t size,
                                                 const std::string& replyQueue)
{
    const DownloadPackageServerMessage message =
        size == sizeof(DownloadPackageServerMessageV1)
            ? FromV1(ReadRecord<DownloadPackageServerMessageV1>(buffer))
            : ReadRecord<DownloadPackageServerMessage>(buffer);
    const boost::uuids::uuid uid = GetUuid(message.packageUid);
    Subscribe(replyQueue, uid, SubscriptionPurpose::Transfer);
    // Each server is read on its own. An empty delta address gives a deltaServer with an empty
    // address and no properties.
    const ServerAddress server = ReadServer(message.serverAddress, message.serverProperties);
    const ServerAddress deltaServer =
        ReadServer(message.deltaServerAddress, message.deltaServerProperties);
    m_Executive->DownloadPackage(uid, server, deltaServer);
}

// The subscription is keyed by notificationUid, not packageUid; both are passed to the executive.
void CServerCommunication::HandleUploadPackage(const unsigned char* buffer,
                                               const std::string& replyQueue)
{
    const auto message = ReadRecord<UploadPackageServerMessage>(buffer);
    const boost::uuids::uuid notificationUid = GetUuid(message.notificationUid);
    Subscribe(replyQueue, notificationUid, SubscriptionPurpose::Transfer);
    const std::wstring packageFolder = DecodeText(message.packageFolder);
    const ServerAddress server = ReadServer(message.serverAddress, message.serverProperties);
    m_Executive->UploadPackage(GetUuid(message.packageUid), notificationUid, packageFolder, server);
}

// The executive fills local counters by reference, and they are then assigned to the message
// fields. Like the version and configuration path answers, the reply goes at kAnswerPriority as
// ReplyKind::Other.
void CServerCommunication::HandleQueryServerStats(const std::string& replyQueue)
{
    ServerStatsClientMessage message{};
    message.header = MakeClientMessageHeader(ClientMessageType::ServerStats);
    std::uint64_t downloadedBytes = 0;
    std::uint64_t downloadedPackages = 0;
    std::uint64_t uploadedBytes = 0;
    std::uint64_t uploadedPackages = 0;
    int runningUploads = 0;
    int runningDownloads = 0;
    m_Executive->GetStatistics(downloadedBytes, downloadedPackages, uploadedBytes, uploadedPackages,
                               runningUploads, runningDownloads);
    message.downloadedBytes = downloadedBytes;
    message.downloadedPackages = downloadedPackages;
    message.uploadedBytes = uploadedBytes;
    message.uploadedPackages = uploadedPackages;
    message.runningUploads = runningUploads;
    message.runningDownloads = runningDownloads;
    Send(replyQueue, &message, sizeof(message), kAnswerPriority, ReplyKind::Other);
}

void CServerCommunication::HandleQueryServerVersion(const std::string& replyQueue)
{
    ServerVersionClientMessage message{};
    message.header = MakeClientMessageHeader(ClientMessageType::ServerVersion);
    std::wstring version;
    m_Executive->GetVersion(version);
    // The version text is written into the message's fixed version field.
    EncodeText(message.version, version);
    Send(replyQueue, &message, sizeof(message), kAnswerPriority, ReplyKind::Other);
}

void CServerCommunication::HandleQueryServerConfigurationFilePath(const std::string& replyQueue)
{
    ServerConfigurationClientMessage message{};
    message.header = MakeClientMessageHeader(ClientMessageType::ServerConfiguration);
    std::wstring path;
    m_Executive->GetConfigurationFilePath(path);
    EncodeText(message.path, path);
    Send(replyQueue, &message, sizeof(message), kAnswerPriority, ReplyKind::Other);
}

} // namespace DAZodOravazore
