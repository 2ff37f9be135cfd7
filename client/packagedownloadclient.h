#pragma once
// The transfer client: requests go to the service's message queue, answers come back
// through the client's own reply queue and are delivered by one receiver thread through
// the eight callbacks given at construction.
//
// Signals: the queues are files shared with other processes and mapped into this one; a file
// cut short by another process (or a full file system under it) makes an access to its mapping
// raise SIGBUS. To fail that access instead of the process, the library installs one SIGBUS
// handler, once, when it maps its first queue (on Connect). The handler acts only on a fault
// at an address inside a queue mapping that the library is accessing at that moment on that
// thread; every other SIGBUS is passed to the handler that was installed before it (or, if
// there was none, has its default effect). A host that installs its own SIGBUS handler later
// should chain to the one it replaces in the same way.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "client/ipackagedownload.h"
#include "platform/file_identity.h"
#include "platform/ipc_folder.h"

namespace hv::fuzz {
class CReplyDecodingEntry;
}

namespace hv::platform {
class CQueueFile;
}

namespace PackageDownload::detail {
class CServiceQueueCache;
}

namespace PackageDownload {

class CPackageDownloadClient : public IPackageDownload, public IPackageUpload
{
public:
    using DownloadProgressCallback = std::function<void(PackageDownloadNotification)>;
    using UploadProgressCallback = std::function<void(PackageUploadNotification)>;
    using PackageInformationCallback = std::function<void(ClientPackageInformation)>;
    using DownloadFinishedCallback = std::function<void(boost::uuids::uuid, DownloadResult)>;
    using UploadFinishedCallback = std::function<void(boost::uuids::uuid, UploadResult)>;
    using ServerStatisticsCallback = std::function<void(ServerStatisticsInformation)>;
    using ServerConfigCallback = std::function<void(ServerConfigInformation)>;
    using ServerVersionCallback = std::function<void(ServerVersionInformation)>;

    // Neither connects nor starts a thread. Any callback may be empty.
    CPackageDownloadClient(DownloadProgressCallback onDownloadProgress,
                           DownloadFinishedCallback onDownloadFinished,
                           UploadProgressCallback onUploadProgress,
                           UploadFinishedCallback onUploadFinished,
                           PackageInformationCallback onPackageInformation,
                           ServerStatisticsCallback onServerStatistics,
                           ServerConfigCallback onServerConfig,
                           ServerVersionCallback onServerVersion);
    // Unsubscribes and disconnects; never throws.
    ~CPackageDownloadClient() override;

    CPackageDownloadClient(const CPackageDownloadClient&) = delete;
    CPackageDownloadClient& operator=(const CPackageDownloadClient&) = delete;

    // IPackageDownload
    void SetIPCFolder(const std::wstring& folder) override;
    void Connect() override;
    void Disconnect() override;
    void QueryPackage(const boost::uuids::uuid& uid) override;
    void DownloadPackage(const boost::uuids::uuid& uid,
                         boost::optional<RemoteServerInformation> server,
                         boost::optional<RemoteServerInformation> deltaServer) override;
    bool IsConnected() override;
    void RefreshPackageDirectory() override;
    void CancelDownload(const boost::uuids::uuid& uid) override;
    void PauseDownload(const boost::uuids::uuid& uid) override;
    void ResumeDownload(const boost::uuids::uuid& uid) override;
    void QueryServerVersion() override;
    void QueryServerStats() override;
    void SubscribeToDownloads() override;
    void UnsubscribeFromDownloads() override;
    void PauseDownloading() override;
    void ResumeDownloading() override;
    void ReloadConfigurationFile() override;
    void QueryServerConfigurationFilePath() override;

    // IPackageUpload
    boost::uuids::uuid UploadPackage(const std::wstring& packagePath, const boost::uuids::uuid& uid,
                                     const RemoteServerInformation& server) override;
    void CancelUpload(const boost::uuids::uuid& uid) override;
    void PauseUpload(const boost::uuids::uuid& uid) override;
    void ResumeUpload(const boost::uuids::uuid& uid) override;
    void PauseUploading() override;
    void ResumeUploading() override;

    // From now on no request waits for room in the service's queue: a request waiting now
    // gives up within a few tens of milliseconds, later ones try once and fail with
    // CPackageDownloadSendTimeOutException. For a program that is ending; the one call any
    // thread may make while another thread uses the client.
    void StopWaitingForService();

    // One line on the logger "CPackageDownloadClient": 0 trace, 1 info, 2 warn, else error.
    static void LogMessage(const std::string& text, int level);

private:
    // The fuzz target hands received replies to HandleReply.
    friend class hv::fuzz::CReplyDecodingEntry;

    void SendRequest(std::uint8_t type);
    void SendUidRequest(boost::uuids::uuid uid, std::uint8_t type);
    // Puts a built request on the service's queue; `checkReplyQueue` first makes sure that
    // the reply queue still exists.
    void SendToService(const void* record, std::size_t size, bool checkReplyQueue);
    void NoteRequestSent();
    // Throws a failed request's error; a missing queue leaves the client disconnected.
    [[noreturn]] void FailRequest(const boost::interprocess::interprocess_exception& error);
    void SendStopMessage();
    void DisconnectImpl();
    void JoinReceiver();
    // False when the receiver has ended or its queue's file is gone, so that no reply can
    // reach it any more.
    bool ReceiverUsable() const;

    static void LogIPCFolder();
    static void ReceiveMessages(CPackageDownloadClient* client);
    // Handles one received reply; false when it was the stop message.
    bool HandleReply(const unsigned char* message, std::size_t length);

    bool m_Connected = false;
    std::string m_QueueName;
    std::thread m_ReceiverThread;
    DownloadProgressCallback m_OnDownloadProgress;
    UploadProgressCallback m_OnUploadProgress;
    PackageInformationCallback m_OnPackageInformation;
    DownloadFinishedCallback m_OnDownloadFinished;
    UploadFinishedCallback m_OnUploadFinished;
    ServerStatisticsCallback m_OnServerStatistics;
    ServerConfigCallback m_OnServerConfig;
    ServerVersionCallback m_OnServerVersion;

    // The reply queue as created by Connect, held until Disconnect has joined the receiver,
    // which reads it: the stop message reaches the receiver even when the queue's file was
    // removed meanwhile. Its lock is only ever waited for in short slices, as any member of
    // the file's group can take it and keep it.
    std::unique_ptr<hv::platform::CQueueFile> m_ReplyQueue;
    // Which file m_ReplyQueue is, to tell whether its name still leads to it.
    hv::platform::FileIdentity m_ReplyQueueKey;
    // Set by the receiver when it ends, so that Disconnect stops retrying its stop message.
    std::atomic<bool> m_ReceiverEnded{false};
    // Set by Disconnect once its stop message is queued: the receiver takes the replies before
    // it and ends there, or as soon as it finds the queue empty or its lock taken.
    std::atomic<bool> m_StopSent{false};
    // Set by Disconnect when its stop message could not be queued: the receiver then ends
    // after the reply it is handling, or after its current short wait for the queue's lock.
    std::atomic<bool> m_StopRequested{false};
    // The service's queue, kept open between requests.
    std::unique_ptr<detail::CServiceQueueCache> m_ServiceQueue;
    // Set by StopWaitingForService.
    std::atomic<bool> m_StopWaitingForService{false};
    // When the last request was put on the service's queue (steady clock ticks): the receiver
    // looks for the answer to a request just sent for a moment before it sleeps.
    std::atomic<std::int64_t> m_LastRequestSent{0};
};

} // namespace PackageDownload
