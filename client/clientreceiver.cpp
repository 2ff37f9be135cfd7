// The receiver thread of the transfer client: takes the replies off the reply queue, checks
// their sizes, decodes them and calls the matching callback.
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "client/clientcodes.h"
#include "client/clientqueues.h"
#include "client/packagedownloadclient.h"
#include "common/system/conversions.h"
#include "common/system/formatstring.h"
#include "packagedownloadservice/protocol/protocol.h"

namespace PackageDownload {

namespace bi = boost::interprocess;
namespace wire = DAZodOravazore;
using namespace detail;
using Type = wire::ClientMessageType;

namespace {

// How long the receiver waits on an empty reply queue for a wake-up before it looks again.
// Every reply the service sends and the client's own stop wake it at once; this only bounds
// what a wake-up lost to a member's meddling could cost, so an idle receiver costs nothing.
constexpr auto kWakeUpWait = std::chrono::seconds(2);
// After a request sent this recently, the receiver looks for its answer for a moment before it
// sleeps, giving up the processor at every look: a service that answers at once is then seen
// without a wake-up, which costs more than the answer itself. Once per request.
constexpr auto kFreshRequest = std::chrono::microseconds(500);
constexpr auto kAnswerLook = std::chrono::microseconds(50);

// Whether a reply came within the answer look.
bool LookForAnswer(const CQueueFile& queue)
{
    const auto until = std::chrono::steady_clock::now() + kAnswerLook;
    while (!queue.MayHaveMessages()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

void LogError(const std::string& text)
{
    CPackageDownloadClient::LogMessage(text, 3);
}

template <std::size_t N> std::string Text(const char16_t (&field)[N])
{
    return WideToNarrow(wire::DecodeText(field));
}

// Copies the record out of the receive buffer (every accepted length covers the record).
template <class Record> Record Read(const unsigned char* message)
{
    Record record;
    std::memcpy(&record, message, sizeof(record));
    return record;
}

// Accepted lengths by reply type: at least or exactly the record's size.
struct SizeRule
{
    std::size_t size;
    bool exact;
    const char* error; // with the header's version
};

const SizeRule* RuleFor(Type type)
{
    static const SizeRule kQuery{sizeof(wire::QueryPackageClientMessage), false,
                                 "Invalid package size for QueryPackageClientMessage (V %d)"};
    static const SizeRule kDownloadProgress{
        sizeof(wire::DownloadProgressClientMessage), false,
        "Invalid package size for DownloadProgressClientMessage (V %d)"};
    static const SizeRule kDownloadFinished{
        sizeof(wire::DownloadFinishedClientMessage), false,
        "Invalid package size for DownloadFinishedClientMessage (V %d)"};
    static const SizeRule kVersion{sizeof(wire::ServerVersionClientMessage), false,
                                   "Invalid package size for ServerVersionClientMessage (V %d)"};
    static const SizeRule kStats{sizeof(wire::ServerStatsClientMessage), false,
                                 "Invalid package size for ServerStatsClientMessage (V %d)"};
    static const SizeRule kConfig{sizeof(wire::ServerConfigurationClientMessage), true,
                                  "Invalid package size"};
    static const SizeRule kUploadFinished{sizeof(wire::UploadFinishedClientMessage), true,
                                          "Invalid package size"};
    static const SizeRule kUploadProgress{sizeof(wire::UploadProgressClientMessage), true,
                                          "Invalid package size"};
    switch (type) {
    case Type::QueryPackage:
        return &kQuery;
    case Type::DownloadProgress:
        return &kDownloadProgress;
    case Type::DownloadFinished:
        return &kDownloadFinished;
    case Type::ServerVersion:
        return &kVersion;
    case Type::ServerStats:
        return &kStats;
    case Type::ServerConfiguration:
        return &kConfig;
    case Type::UploadFinished:
        return &kUploadFinished;
    case Type::UploadProgress:
        return &kUploadProgress;
    case Type::StopReceiver:
        break;
    }
    return nullptr;
}

DownloadResult MapDownloadResult(std::int32_t wireResult)
{
    bool known = false;
    const DownloadResult result = ToDownloadResult(wireResult, known);
    if (!known) {
        LogError("Unknown result!");
    }
    return result;
}

UploadResult MapUploadResult(std::int32_t wireResult)
{
    bool known = false;
    const UploadResult result = ToUploadResult(wireResult, known);
    if (!known) {
        LogError("Unknown result!");
    }
    return result;
}

PackageInformation DecodePackageBlock(const wire::PackageInformationBlock& block,
                                      bool alreadyPresent)
{
    PackageInformation information;
    information.m_Status = alreadyPresent ? PackageStatus::LocallyPresent
                           : block.found  ? PackageStatus::Available
                                          : PackageStatus::NotFound;
    information.m_UID = wire::GetUuid(block.uid);
    int count = block.serverCount;
    count = count < 0 ? 0
            : count > static_cast<int>(wire::kMaxInformationServers)
                ? static_cast<int>(wire::kMaxInformationServers)
                : count;
    for (int i = 0; i < count; ++i) {
        information.m_Servers.push_back(Text(block.servers[i]));
    }
    information.m_DiskSize = block.size;
    information.m_TransferSize = block.downloadSize;
    information.m_Name = Text(block.name);
    information.m_Author = Text(block.author);
    information.m_Description = Text(block.description);
    return information;
}

ClientPackageInformation DecodePackageInformation(const wire::QueryPackageClientMessage& message)
{
    ClientPackageInformation information;
    information.m_Found = message.found != wire::kQueryNotFound;
    information.m_Held = ToHeldTransfer(message.found);
    information.m_IsDelta = message.isDelta != 0;
    information.m_BasePackage = DecodePackageBlock(message.base, message.baseAlreadyPresent != 0);
    information.m_DeltaPackage =
        DecodePackageBlock(message.delta, message.deltaAlreadyPresent != 0);
    return information;
}

// A progress report. A state outside the table is reported and passed on as the wire state
// minus one, which the application shows as unknown.
template <class Notification, class State>
Notification DecodeProgress(const wire::ProgressClientMessage& message, std::int32_t lastState,
                            const char* invalidStateText)
{
    if (message.state < 1 || message.state > lastState) {
        LogError(invalidStateText);
    }
    Notification notification;
    notification.m_UID = wire::GetUuid(message.uid);
    // The lowest wire state has no predecessor: it is passed on as it is, still outside the table.
    notification.m_State =
        static_cast<State>(message.state == std::numeric_limits<std::int32_t>::min()
                               ? message.state
                               : message.state - kWireStateOffset);
    notification.m_Progress = message.percent;
    notification.m_ProgressValue = message.progressValue;
    notification.m_Name = Text(message.name);
    notification.m_Size = message.size;
    return notification;
}

// Calls a callback unless it is empty. An exception from the callback must not end the
// receiver (or the process): it is logged and the next reply is taken.
template <class Callback, class... Args> void Deliver(const Callback& callback, Args&&... args)
{
    if (!callback) {
        return;
    }
    try {
        callback(std::forward<Args>(args)...);
    } catch (const std::exception& e) {
        LogError(std::string("Exception in a client callback: ") + e.what());
    } catch (...) {
        LogError("Unknown exception in a client callback");
    }
}

} // namespace

void CPackageDownloadClient::ReceiveMessages(CPackageDownloadClient* client)
{
    // The queue Connect created, which the client holds until it has joined this thread: a
    // Disconnect right after Connect cannot take the queue away before it is read.
    CQueueFile* const queue = client->m_ReplyQueue.get();
    try {
        std::vector<unsigned char> buffer(wire::kClientQueueMessageSize);
        std::int64_t lookedFor = 0; // when the request whose answer was last looked for was sent
        while (!client->m_StopRequested) {
            // Read before the look: a stop message queued by then is found by it.
            const bool stopSent = client->m_StopSent;
            std::size_t received = 0;
            const ReplyLook look = TakeReply(*queue, buffer.data(), received);
            if (look == ReplyLook::Received) {
                if (!client->HandleReply(buffer.data(), received)) {
                    break;
                }
                continue;
            }
            if (stopSent) {
                break; // the stop message was taken away, or the lock is kept from us
            }
            if (look == ReplyLook::Empty) {
                const std::int64_t sent = client->m_LastRequestSent;
                const auto since = std::chrono::steady_clock::now().time_since_epoch() -
                                   std::chrono::steady_clock::duration(sent);
                if (sent != lookedFor && since < kFreshRequest) {
                    lookedFor = sent;
                    if (LookForAnswer(*queue)) {
                        continue;
                    }
                }
                queue->WaitForMessages(kWakeUpWait);
            }
        }
    } catch (const bi::interprocess_exception& e) {
        LogError(FormatString("%s (%d)", e.what(), static_cast<int>(e.get_error_code())));
    }
    client->m_ReceiverEnded = true;
}

bool CPackageDownloadClient::HandleReply(const unsigned char* message, std::size_t length)
{
    if (length < sizeof(wire::ClientMessageHeader)) {
        LogError("Invalid base package size");
        return true;
    }
    const auto header = Read<wire::ClientMessageHeader>(message);
    if (header.type < 1 || header.type > 9) {
        LogError(FormatString("Unknown client messag (type %d, version %d)!", header.type,
                              header.version));
        return true;
    }
    const auto type = static_cast<Type>(header.type);
    if (type == Type::StopReceiver) {
        return false;
    }
    const SizeRule* rule = RuleFor(type);
    if (rule->exact ? length != rule->size : length < rule->size) {
        LogError(FormatString(rule->error, header.version));
        return true;
    }

    switch (type) {
    case Type::QueryPackage: {
        const auto reply = Read<wire::QueryPackageClientMessage>(message);
        if (reply.found == 0) {
            LogMessage("Query failed", 2);
            break;
        }
        Deliver(m_OnPackageInformation, DecodePackageInformation(reply));
        break;
    }
    case Type::DownloadProgress:
        Deliver(m_OnDownloadProgress, DecodeProgress<PackageDownloadNotification, DownloadState>(
                                          Read<wire::ProgressClientMessage>(message),
                                          kLastWireDownloadState, "Invalid download state!"));
        break;
    case Type::UploadProgress:
        Deliver(m_OnUploadProgress, DecodeProgress<PackageUploadNotification, UploadState>(
                                        Read<wire::ProgressClientMessage>(message),
                                        kLastWireUploadState, "Invalid upload state!"));
        break;
    case Type::DownloadFinished: {
        const auto reply = Read<wire::FinishedClientMessage>(message);
        const DownloadResult result = MapDownloadResult(reply.result);
        LogMessage(reply.result == 0 ? "Download succeeded!" : "Download failed!", 1);
        Deliver(m_OnDownloadFinished, wire::GetUuid(reply.uid), result);
        break;
    }
    case Type::UploadFinished: {
        const auto reply = Read<wire::FinishedClientMessage>(message);
        const UploadResult result = MapUploadResult(reply.result);
        LogMessage(reply.result == 0 ? "Upload succeeded!" : "Upload failed!", 1);
        Deliver(m_OnUploadFinished, wire::GetUuid(reply.uid), result);
        break;
    }
    case Type::ServerVersion: {
        ServerVersionInformation version;
        version.m_Version = Text(Read<wire::ServerVersionClientMessage>(message).version);
        Deliver(m_OnServerVersion, std::move(version));
        break;
    }
    case Type::ServerStats: {
        const auto reply = Read<wire::ServerStatsClientMessage>(message);
        ServerStatisticsInformation statistics;
        statistics.m_DownloadedBytes = reply.downloadedBytes;
        statistics.m_DownloadedPackages = reply.downloadedPackages;
        statistics.m_UploadedBytes = reply.uploadedBytes;
        statistics.m_UploadedPackages = reply.uploadedPackages;
        statistics.m_ActiveUploads = reply.runningUploads;
        statistics.m_ActiveDownloads = reply.runningDownloads;
        Deliver(m_OnServerStatistics, statistics);
        break;
    }
    case Type::ServerConfiguration: {
        ServerConfigInformation config;
        config.m_ConfigurationPath = boost::filesystem::path(
            Text(Read<wire::ServerConfigurationClientMessage>(message).path));
        Deliver(m_OnServerConfig, std::move(config));
        break;
    }
    case Type::StopReceiver:
        break;
    }
    return true;
}

} // namespace PackageDownload
