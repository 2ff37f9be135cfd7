/*
 * Stands in for the transfer service. The constructor replaces the service queue with a new one
 * and starts a listener thread. The destructor stops that thread before it drops and removes the
 * queue. The listener records each request's type and UUID under the mutex and keeps the sender's
 * reply queue name. It answers queries, version, configuration-path and statistics requests
 * itself. Tests inspect the recorded requests and push notifications through the Send methods,
 * which wait in SendToClient until some client's reply queue is known.
 */
#include "fake_service.h"

#include <chrono>
#include <cstddef>
#include <cstring>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "common/system/conversions.h"
#include "packagedownloadservice/protocol/clientmessages.h"
#include "packagedownloadservice/protocol/servermessages.h"
#include "packagedownloadservice/protocol/wiretext.h"
#include "tests/support/service_send.h"

using namespace DAZodOravazore;
namespace bpt = boost::posix_time;

namespace {

// Copies exactly 16 bytes, the size of a boost UUID, so the protocol field must hold at least that
// many.
void CopyUid(std::uint8_t* field, const boost::uuids::uuid& uid)
{
    std::memcpy(field, uid.data, 16);
}

// A successful query answer for a base package found on a server.
std::unique_ptr<QueryPackageClientMessage> MakePackageInformation(const boost::uuids::uuid& uid,
                                                                  const std::string& name)
{
    auto message = std::make_unique<QueryPackageClientMessage>();
    // Zeroing the whole record leaves every field set below at zero, such as isDelta, the delta
    // part and baseAlreadyPresent.
    std::memset(message.get(), 0, sizeof(*message));
    message->header = MakeClientMessageHeader(ClientMessageType::QueryPackage);
    message->found = 1;
    message->base.found = 1;
    CopyUid(message->base.uid, uid);
    EncodeText(message->base.name, 256, NarrowToWide(name));
    // Answer passes an empty name at each of its calls, so its replies carry a size of 0.
    message->base.downloadSize = name.empty() ? 0 : 4096; // a named package has its size
    return message;
}

// Gives an absolute deadline, measured from now in universal time, for the queue's timed receive.
bpt::ptime DeadlineIn(int ms)
{
    return bpt::microsec_clock::universal_time() + bpt::milliseconds(ms);
}

} // namespace

FakeService::FakeService()
{
    // Removing the queue first means one left behind by an earlier fake is not reused.
    hv::platform::RemoveQueue(kServerQueueName);
    m_Queue =
        hv::platform::CreateQueue(kServerQueueName, kServerQueueMessages, kServerQueueMessageSize);
    // The thread starts only after m_Queue exists, because Listen reads from it at once.
    m_Listener = std::thread([this] { Listen(); });
}

FakeService::~FakeService()
{
    // The listener checks m_Stop each loop, at the latest after a 20 ms receive or a 10 ms pause
    // sleep. The queue is reset only after join, so the listener never touches a destroyed queue.
    m_Stop = true;
    m_Listener.join();
    m_Queue.reset();
    hv::platform::RemoveQueue(kServerQueueName);
}

void FakeService::SetStatistics(int activeDownloads, int activeUploads)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_ActiveDownloads = activeDownloads;
    m_ActiveUploads = activeUploads;
}

// Polls at most 200 times 5 ms, about one second, for the listener to report itself paused, and
// returns after that even if it has not.
void FakeService::StopReading()
{
    m_Reading = false;
    for (int i = 0; i < 200 && !m_ListenerPaused; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void FakeService::ResumeReading()
{
    m_Reading = true;
}

void FakeService::Listen()
{
    std::vector<unsigned char> buffer(kServerQueueMessageSize);
    while (!m_Stop) {
        // While paused, the listener only sleeps and flags itself paused, so client messages pile
        // up in the queue.
        if (!m_Reading) {
            m_ListenerPaused = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        m_ListenerPaused = false;
        std::size_t received = 0;
        unsigned int priority = 0;
        // The short 20 ms wait keeps the loop responsive to m_Stop and m_Reading.
        if (!m_Queue->timed_receive(buffer.data(), buffer.size(), received, priority,
                                    DeadlineIn(20)))
            continue;
        // Records shorter than a header are dropped without being recorded.
        if (received < sizeof(ServerMessageHeader))
            continue;
        ServerMessageHeader header;
        std::memcpy(&header, buffer.data(), sizeof(header));
        FakeRequest request;
        request.type = header.type;
        // The UUID right after the header is read only from records at least as long as a
        // UuidServerMessage. Otherwise request.uid stays nil.
        if (received >= sizeof(UuidServerMessage))
            std::memcpy(request.uid.data, buffer.data() + sizeof(ServerMessageHeader), 16);
        // An upload is known by its notification UUID.
        if (header.type == static_cast<std::uint8_t>(ServerMessageType::UploadPackage) &&
            received >= sizeof(UploadPackageServerMessage))
            std::memcpy(request.uid.data,
                        buffer.data() + offsetof(UploadPackageServerMessage, notificationUid), 16);
        // strnlen stops at the field's size, so a name that fills the field without a terminator
        // is still read within bounds.
        const std::string replyQueue(header.replyQueue,
                                     strnlen(header.replyQueue, sizeof(header.replyQueue)));
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Requests.push_back(request);
            // Each request overwrites the reply queue, so all later notifications go to the most
            // recent sender.
            m_ClientQueue = replyQueue;
        }
        // Answer runs outside the lock because it locks m_Mutex itself, directly and through
        // ClientQueue; std::mutex is not recursive.
        Answer(request.type, request.uid);
    }
}

void FakeService::Answer(int type, const boost::uuids::uuid& uid)
{
    switch (static_cast<ServerMessageType>(type)) {
    case ServerMessageType::QueryPackage: {
        bool installed = false;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            // Waiting deltas are checked first, so a UUID registered both ways gets the
            // waiting-for-base answer.
            const auto waiting = m_WaitingDeltas.find(uid);
            if (waiting != m_WaitingDeltas.end()) {
                const WaitingDelta delta = waiting->second;
                // The lock is released before sending, since SendToClient locks m_Mutex again and
                // may block for up to 5 s.
                lock.unlock();
                // The base part names the delta's base UUID with no name, while the delta part
                // carries the queried UUID, its name and its size.
                auto message = MakePackageInformation(delta.base, "");
                message->found = kQueryWaitingForBase;
                message->isDelta = 1;
                message->delta.found = 1;
                message->delta.downloadSize = delta.size;
                CopyUid(message->delta.uid, uid);
                EncodeText(message->delta.name, 256, NarrowToWide(delta.name));
                SendToClient(message.get(), sizeof(*message), kAnswerPriority, 5000);
                break;
            }
            const auto found = m_QueryAnswers.find(uid);
            // An unregistered UUID gets no reply at all.
            if (found == m_QueryAnswers.end())
                break;
            installed = found->second;
        }
        auto message = MakePackageInformation(uid, "");
        // Installed gives base.found 0 and baseAlreadyPresent 1; otherwise the base counts as
        // found on a server.
        message->base.found = installed ? 0 : 1;
        message->baseAlreadyPresent = installed ? 1 : 0;
        SendToClient(message.get(), sizeof(*message), kAnswerPriority, 5000);
        break;
    }
    case ServerMessageType::QueryServerVersion: {
        ServerVersionClientMessage message{};
        message.header = MakeClientMessageHeader(ClientMessageType::ServerVersion);
        EncodeText(message.version, 80, NarrowToWide(m_Version));
        SendToClient(&message, sizeof(message), kAnswerPriority, 5000);
        break;
    }
    case ServerMessageType::QueryServerConfigurationFilePath: {
        ServerConfigurationClientMessage message{};
        message.header = MakeClientMessageHeader(ClientMessageType::ServerConfiguration);
        EncodeText(message.path, 512, NarrowToWide(m_ConfigurationPath));
        SendToClient(&message, sizeof(message), kAnswerPriority, 5000);
        break;
    }
    case ServerMessageType::QueryServerStats: {
        ServerStatsClientMessage message{};
        message.header = MakeClientMessageHeader(ClientMessageType::ServerStats);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            message.runningDownloads = m_ActiveDownloads;
            message.runningUploads = m_ActiveUploads;
        }
        SendToClient(&message, sizeof(message), kAnswerPriority, 5000);
        break;
    }
    default:
        break;
    }
}

std::string FakeService::ClientQueue() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ClientQueue;
}

bool FakeService::SendToClient(const void* record, std::size_t size, unsigned int priority,
                               int timeoutMs)
{
    // A window that has just sent its first request may not have been heard yet: its reply
    // queue becomes known when the listener reads that request.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polls every 5 ms until the listener has seen a request. The same deadline then bounds the
    // send, so timeoutMs covers both waits: with 5000 ms, a 3000 ms wait here leaves 2000 ms for
    // the send.
    while (ClientQueue().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Sent the way the service sends, which wakes the window's receiver at once.
    std::string reason;
    // If no request arrived in time, the queue name passed on is empty.
    return SendAsTheService(ClientQueue(), record, size, priority, deadline, reason);
}

std::vector<FakeRequest> FakeService::Requests() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Returns a copy, so callers can iterate without holding the lock.
    return m_Requests;
}

int FakeService::CountRequests(int type) const
{
    int count = 0;
    for (const FakeRequest& request : Requests())
        count += request.type == type ? 1 : 0;
    return count;
}

// A default FakeRequest, type 0 with a nil UUID, comes back when no request of the type was
// recorded.
FakeRequest FakeService::LastRequest(int type) const
{
    FakeRequest last;
    for (const FakeRequest& request : Requests())
        if (request.type == type)
            last = request;
    return last;
}

// processEvents, for at most 10 ms per call, lets the window's Qt events run on this thread while
// it waits. One last check after the timeout catches a request that arrived during the final
// sleep.
bool FakeService::WaitForRequest(int type, int timeoutMs) const
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (CountRequests(type) > 0)
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return CountRequests(type) > 0;
}

// Shared by the download and upload progress senders, which differ only in the message type.
static ProgressClientMessage MakeProgress(ClientMessageType type, const boost::uuids::uuid& uid,
                                          int wireState, float percent, const std::string& name,
                                          std::uint64_t size)
{
    ProgressClientMessage message{};
    message.header = MakeClientMessageHeader(type);
    CopyUid(message.uid, uid);
    message.state = wireState;
    message.percent = percent;
    EncodeText(message.name, 256, NarrowToWide(name));
    message.size = size;
    return message;
}

bool FakeService::SendDownloadProgress(const boost::uuids::uuid& uid, int wireState, float percent,
                                       const std::string& name, std::uint64_t size, int timeoutMs)
{
    const ProgressClientMessage message =
        MakeProgress(ClientMessageType::DownloadProgress, uid, wireState, percent, name, size);
    return SendToClient(&message, sizeof(message), kProgressPriority, timeoutMs);
}

bool FakeService::SendUploadProgress(const boost::uuids::uuid& uid, int wireState, float percent,
                                     const std::string& name, std::uint64_t size, int timeoutMs)
{
    const ProgressClientMessage message =
        MakeProgress(ClientMessageType::UploadProgress, uid, wireState, percent, name, size);
    return SendToClient(&message, sizeof(message), kProgressPriority, timeoutMs);
}

bool FakeService::SendDownloadFinished(const boost::uuids::uuid& uid, int wireResult, int timeoutMs)
{
    FinishedClientMessage message{};
    message.header = MakeClientMessageHeader(ClientMessageType::DownloadFinished);
    CopyUid(message.uid, uid);
    message.result = wireResult;
    return SendToClient(&message, sizeof(message), kFinishedPriority, timeoutMs);
}

// The timeout is fixed at 5000 ms here, unlike the other finished notification.
bool FakeService::SendUploadFinished(const boost::uuids::uuid& uid, int wireResult)
{
    FinishedClientMessage message{};
    message.header = MakeClientMessageHeader(ClientMessageType::UploadFinished);
    CopyUid(message.uid, uid);
    message.result = wireResult;
    return SendToClient(&message, sizeof(message), kFinishedPriority, 5000);
}

bool FakeService::SendPackageInformation(const boost::uuids::uuid& uid, const std::string& name)
{
    auto message = MakePackageInformation(uid, name);
    return SendToClient(message.get(), sizeof(*message), kAnswerPriority, 5000);
}

bool FakeService::SendDeltaInformation(const boost::uuids::uuid& delta,
                                       const std::string& deltaName, const boost::uuids::uuid& base,
                                       const std::string& baseName)
{
    // The base part comes from MakePackageInformation with baseName, and the delta part is added
    // on top. The delta's downloadSize stays zero from the memset.
    auto message = MakePackageInformation(base, baseName);
    message->isDelta = 1;
    message->delta.found = 1;
    CopyUid(message->delta.uid, delta);
    EncodeText(message->delta.name, 256, NarrowToWide(deltaName));
    return SendToClient(message.get(), sizeof(*message), kAnswerPriority, 5000);
}

// A later call for the same UUID replaces the earlier answer.
void FakeService::AnswerQueries(const boost::uuids::uuid& uid, bool installed)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_QueryAnswers[uid] = installed;
}

void FakeService::AnswerQueriesWaitingForBase(const boost::uuids::uuid& delta,
                                              const boost::uuids::uuid& base,
                                              const std::string& deltaName, std::uint64_t deltaSize)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // A later call for the same delta replaces its base, name and size.
    m_WaitingDeltas[delta] = {base, deltaName, deltaSize};
}
