// Construction, connection and disconnection of the transfer client.
#include "client/packagedownloadclient.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "client/clientqueues.h"
#include "client/registryfunctions.h"
#include "common/system/formatstring.h"
#include "packagedownloadservice/protocol/protocol.h"

namespace PackageDownload {

namespace bi = boost::interprocess;
namespace wire = DAZodOravazore;
using namespace detail;

namespace {

// Before the entry point the IPC folder becomes the configured folder or the temporary one.
// Nothing may escape a static initialiser: a folder that cannot be determined (or converted)
// leaves it empty, which the shared-directory hook takes as the working directory.
std::wstring DefaultIPCFolder()
{
    try {
        return ReadRegistryFolderOrTemp("SOFTWARE\\Brannoc Games\\Configuration\\4.1\\",
                                        "IPCFolder");
    } catch (...) {
        return {};
    }
}

const bool g_DefaultIPCFolderSet = (hv::platform::SetIPCFolder(DefaultIPCFolder()), true);

// How often Disconnect offers its stop message to a full reply queue while the receiver
// still runs.
constexpr int kStopMessageAttempts = 3;
// How often a receiver told to stop without a stop message is woken until it ends.
constexpr auto kStopWakeInterval = std::chrono::milliseconds(2);

} // namespace

CPackageDownloadClient::CPackageDownloadClient(
    DownloadProgressCallback onDownloadProgress, DownloadFinishedCallback onDownloadFinished,
    UploadProgressCallback onUploadProgress, UploadFinishedCallback onUploadFinished,
    PackageInformationCallback onPackageInformation, ServerStatisticsCallback onServerStatistics,
    ServerConfigCallback onServerConfig, ServerVersionCallback onServerVersion)
    : m_OnDownloadProgress(std::move(onDownloadProgress)),
      m_OnUploadProgress(std::move(onUploadProgress)),
      m_OnPackageInformation(std::move(onPackageInformation)),
      m_OnDownloadFinished(std::move(onDownloadFinished)),
      m_OnUploadFinished(std::move(onUploadFinished)),
      m_OnServerStatistics(std::move(onServerStatistics)),
      m_OnServerConfig(std::move(onServerConfig)), m_OnServerVersion(std::move(onServerVersion)),
      m_ServiceQueue(std::make_unique<CServiceQueueCache>())
{
}

CPackageDownloadClient::~CPackageDownloadClient()
{
    try {
        SendRequest(static_cast<std::uint8_t>(wire::ServerMessageType::UnsubscribeFromDownloads));
    } catch (const CPackageDownloadException& e) {
        LogMessage(FormatString("%s (%d)", e.what(), e.GetErrorCode()), 3);
    }
    try {
        DisconnectImpl();
    } catch (const CPackageDownloadException& e) {
        LogMessage(FormatString("%s (%d)", e.what(), e.GetErrorCode()), 3);
    }
}

void CPackageDownloadClient::SetIPCFolder(const std::wstring& folder)
{
    hv::platform::SetIPCFolder(folder);
}

bool CPackageDownloadClient::IsConnected()
{
    return m_Connected;
}

void CPackageDownloadClient::StopWaitingForService()
{
    m_StopWaitingForService = true;
}

void CPackageDownloadClient::LogIPCFolder()
{
    LogMessage("Interprocess emulation folder: '" + hv::platform::SharedDirectory() + "'", 0);
}

void CPackageDownloadClient::Connect()
{
    if (m_Connected) {
        return;
    }
    LogIPCFolder();
    try {
        if (m_ReceiverThread.joinable() && !ReceiverUsable()) {
            // Nothing can reach the old receiver any more: end it and start afresh.
            SendStopMessage();
            JoinReceiver();
        }
        if (!m_ReceiverThread.joinable()) {
            if (!m_QueueName.empty() && hv::platform::RemoveQueue(m_QueueName)) {
                LogMessage("Removed old message queue", 0);
            }
            m_QueueName.clear();
            m_ReplyQueue = CreateReplyQueue(m_QueueName);
            m_ReplyQueueKey = KeyOf(*m_ReplyQueue);
            LogMessage("MQ name: " + m_QueueName, 1);
            m_ReceiverEnded = false;
            m_StopSent = false;
            m_StopRequested = false;
            m_ReceiverThread = std::thread(&CPackageDownloadClient::ReceiveMessages, this);
        }
        m_Connected = true;
        static_cast<IPackageDownload*>(this)->QueryServerVersion();
    } catch (const bi::interprocess_exception& e) {
        m_Connected = false;
        ThrowClientError(e);
    } catch (const CPackageDownloadException&) {
        m_Connected = false;
        throw;
    }
}

void CPackageDownloadClient::Disconnect()
{
    DisconnectImpl();
}

void CPackageDownloadClient::DisconnectImpl()
{
    SendStopMessage();
    try {
        if (hv::platform::RemoveQueue(m_QueueName)) {
            LogMessage("Removed old message queue", 0);
        }
        JoinReceiver();
    } catch (const bi::interprocess_exception& e) {
        ThrowClientError(e);
    }
    m_Connected = false;
}

void CPackageDownloadClient::JoinReceiver()
{
    if (m_ReceiverThread.joinable()) {
        // A receiver told to stop without a stop message waits for the message count: it is
        // woken until it has seen that it is to stop.
        while (m_StopRequested && !m_ReceiverEnded) {
            m_ReplyQueue->WakeCountWaiters();
            std::this_thread::sleep_for(kStopWakeInterval);
        }
        m_ReceiverThread.join();
    }
    m_ReplyQueue.reset();
}

bool CPackageDownloadClient::ReceiverUsable() const
{
    if (m_ReceiverEnded) {
        return false;
    }
    try {
        // The service answers through the queue's name: it must still lead to the file read.
        CheckReplyQueueInPlace(m_QueueName, m_ReplyQueueKey);
        return true;
    } catch (const bi::interprocess_exception&) {
        return false;
    }
}

void CPackageDownloadClient::SendStopMessage()
{
    try {
        std::unique_ptr<CQueueFile> opened;
        if (!m_ReplyQueue) {
            opened = OpenReplyQueueFile(m_QueueName);
        }
        CQueueFile& queue = m_ReplyQueue ? *m_ReplyQueue : *opened;
        wire::StopReceiverClientMessage stop{};
        stop.header = wire::MakeClientMessageHeader(wire::ClientMessageType::StopReceiver);
        for (int attempt = 1;; ++attempt) {
            const QueueOffer offer = OfferStopRecord(queue, &stop, sizeof(stop), SendDeadline());
            if (offer == QueueOffer::Sent) {
                m_StopSent = true;
                return;
            }
            if (offer == QueueOffer::LockBusy) {
                // Another process keeps the queue's lock: the receiver ends after its current
                // wait for it.
                LogMessage("Own message queue locked by another process: receiver stopped", 2);
                m_StopRequested = true;
                return;
            }
            LogMessage("Timeout when trying to shut down our own message queue", 2);
            if (!m_ReceiverThread.joinable() || m_ReceiverEnded) {
                return;
            }
            if (attempt == kStopMessageAttempts) {
                break;
            }
        }
        // The receiver runs but takes no replies (a callback is taking long): it ends after
        // the reply it is handling. The last offer covers a queue it has just emptied.
        m_StopRequested = true;
        if (OfferStopRecord(queue, &stop, sizeof(stop), Clock::now()) == QueueOffer::Sent) {
            m_StopSent = true;
        }
    } catch (const bi::interprocess_exception& e) {
        if (IsFileNotFound(e)) {
            LogMessage("Message queue was already removed.", 1);
        } else {
            LogMessage(FormatString("%s (%d/%d)", e.what(), static_cast<int>(e.get_error_code()),
                                    e.get_native_error()),
                       2);
        }
    }
}

} // namespace PackageDownload
