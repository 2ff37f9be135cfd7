#pragma once
// The service's end of the message-queue protocol: the listener thread that reads the service
// queue and hands each request to the executive, the table of which client queue is subscribed
// to which package UUID, and every reply.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "common/logging/logger.h"
#include "common/logging/ratelimitedlog.h"
#include "packagedownloadservice/communication/clientoutboxes.h"
#include "packagedownloadservice/communication/clientqueues.h"
#include "packagedownloadservice/communication/iservercommunication.h"
#include "packagedownloadservice/communication/servicequeueplace.h"
#include "packagedownloadservice/communication/subscriberbound.h"
#include "packagedownloadservice/communication/subscribers.h"
#include "packagedownloadservice/executive/iexecutive.h"
#include "packagedownloadservice/protocol/queues.h"

namespace hv::fuzz {
class CRequestDispatchEntry;
}

namespace DAZodOravazore {

class CServerCommunication : public IServerCommunication
{
public:
    // The executive owns this object and outlives it.
    explicit CServerCommunication(IExecutive* executive);
    ~CServerCommunication() override;
    CServerCommunication(const CServerCommunication&) = delete;
    CServerCommunication& operator=(const CServerCommunication&) = delete;

    void StartUp(const std::wstring& ipcFolder) override;
    void ShutDown() override;
    bool IsStarted() override { return m_Started; }
    void ProvidePackageInfo(const boost::uuids::uuid& uid, const PackageInfo& info) override;
    void ProvideDownloadProgress(const boost::uuids::uuid& uid, std::int32_t state, float percent,
                                 std::uint64_t progressValue, const std::wstring& name,
                                 std::uint64_t size) override;
    void ProvideUploadProgress(const boost::uuids::uuid& uid, std::int32_t state, float percent,
                               std::uint64_t progressValue, const std::wstring& name,
                               std::uint64_t size) override;
    void FinishDownload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                        std::int32_t outcome) override;
    void FinishUpload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                      std::int32_t outcome) override;
    void CopySubscribers(const boost::uuids::uuid& from, const boost::uuids::uuid& to) override;

private:
    // The fuzz target makes the service queue, receives from it and hands each request to
    // HandleRequest, as the listener does.
    friend class hv::fuzz::CRequestDispatchEntry;

    enum class ReplyKind
    {
        Progress, // a ProgressClientMessage
        Finished, // a FinishedClientMessage
        Other
    };

    // How long the server waits for the lock of a queue a client can write.
    static constexpr std::chrono::seconds kQueueLockTimeout{2};

    // Listener thread (serverlistener.cpp).
    void Listen();
    // The service queue made afresh; null with `reason` when it cannot be made.
    std::unique_ptr<CQueueFile> MakeServerQueue(std::string& reason);
    // Tells the log and the service manager whether the service queue can be made.
    void ReportServerQueue(const std::string& failure);
    // False when the listener is to end.
    bool HandleRequest(unsigned char* buffer, std::size_t size);
    void Dispatch(int type, const unsigned char* buffer, std::size_t size,
                  const std::string& replyQueue);
    void HandleDownloadPackage(const unsigned char* buffer, std::size_t size,
                               const std::string& replyQueue);
    void HandleUploadPackage(const unsigned char* buffer, const std::string& replyQueue);
    void HandleQueryServerStats(const std::string& replyQueue);
    void HandleQueryServerVersion(const std::string& replyQueue);
    void HandleQueryServerConfigurationFilePath(const std::string& replyQueue);

    // Subscriber tables, each under m_SubscriberLock.
    void Subscribe(const std::string& queueName, const boost::uuids::uuid& uid,
                   SubscriptionPurpose purpose);
    // Every client that hears of the UUID's progress.
    std::vector<std::string> GetSubscribers(const boost::uuids::uuid& uid);
    // Every client of the UUID (with `ownOnly`, those subscribed for the purpose), which the
    // message ending the purpose goes to, and the end of the purpose's subscriptions (a
    // transfer's end ends its follow-ups too), in one critical section. Others stay.
    std::vector<std::string> TakeSubscribers(const boost::uuids::uuid& uid,
                                             SubscriptionPurpose purpose, bool ownOnly = false);
    void SubscribeToDownloads(const std::string& queueName, bool on);
    // Whether a request may subscribe `queueName` (subscriberadmission.cpp): the name must
    // lead to a client queue that opens, a regular file with one link, and its owner's queues
    // and all queues must stay within their bounds. A refusal is logged, rate-limited.
    bool AdmitSubscriber(const std::string& queueName);
    // Subscriber lock held: the queues that hold a subscription and whose file still exists.
    std::set<std::string> SubscribedQueuesInUse();

    // Sending (clientsender.cpp): through the client's outbox, never waiting long for it.
    void Send(const std::string& queueName, const void* message, std::size_t size,
              unsigned int priority, ReplyKind kind);
    void SendToAll(const std::vector<std::string>& queueNames, const void* message,
                   std::size_t size, unsigned int priority, ReplyKind kind);
    // True when the stop message is in the service queue.
    bool SendStopListener();
    // Forgets a client whose queue is gone or broken: its subscriptions and its open queue.
    void DropClient(const std::string& queueName, const std::string& reason);

    void ProvideProgress(const boost::uuids::uuid& uid, std::int32_t state, float percent,
                         std::uint64_t progressValue, const std::wstring& name, std::uint64_t size,
                         bool upload);
    void Finish(const boost::uuids::uuid& uid, std::int32_t resultCode, std::int32_t outcome,
                bool upload);

    bool RemoveServerQueue();
    void LogIPCFolder();

    LoggerHandle m_Logger;
    IExecutive* m_Executive;
    std::atomic<bool> m_Started{false};
    std::recursive_mutex m_SubscriberLock;
    std::thread m_ListenerThread;
    std::map<boost::uuids::uuid, CSubscribers> m_Subscribers;
    std::set<std::string> m_DownloadSubscribers;
    CSubscriberBound m_SubscriberBound;

    // Set by ShutDown before its stop message: the listener ends when it sees it, and only a
    // stop message that comes after it ends the listener.
    std::atomic<bool> m_StopRequested{false};
    std::atomic<bool> m_ListenerRunning{false};
    // Set by the listener once its queue exists (or creating it failed).
    std::mutex m_ReadyMutex;
    std::condition_variable m_ReadyCondition;
    bool m_ListenerReady = false;
    // The service queue's name, checked for a removed or replaced file.
    CServiceQueuePlace m_ServiceQueuePlace{kServerQueueName, [this](const std::string& line) {
                                               m_ClientCausedLog.Write(m_Logger, LogLevel::Error,
                                                                       "service queue place", line);
                                           }};
    // Client queues kept open between replies.
    CClientQueues m_ClientQueues;
    // Replies waiting for room in their client's queue; uses m_ClientQueues, so comes after.
    CClientOutboxes m_Outboxes;
    // Lines that clients can cause at will.
    CRateLimitedLog m_ClientCausedLog;
};

} // namespace DAZodOravazore
