// Sending replies to client queues and the stop message to the service's own queue.
#include <cstring>
#include <thread>
#include <utility>

#include "packagedownloadservice/communication/servercommunication.h"
#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"

namespace DAZodOravazore {

void CServerCommunication::Send(const std::string& queueName, const void* message, std::size_t size,
                                unsigned int priority, ReplyKind kind)
{
    OutgoingReply reply;
    const auto* bytes = static_cast<const unsigned char*>(message);
    reply.bytes.assign(bytes, bytes + size);
    reply.priority = priority;
    // The transfer's id and state are read only when the message is at least the struct's size;
    // shorter ones go out as Kind::Other, neither coalesced nor held back for ordering.
    if (kind == ReplyKind::Progress && size >= sizeof(ProgressClientMessage)) {
        ProgressClientMessage progress{};
        // The fields are read from a local copy, so nothing depends on the buffer's alignment.
        std::memcpy(&progress, message, sizeof(progress));
        reply.kind = OutgoingReply::Kind::Progress;
        reply.uid = GetUuid(progress.uid);
        reply.state = progress.state;
    } else if (kind == ReplyKind::Finished && size >= sizeof(FinishedClientMessage)) {
        FinishedClientMessage finished{};
        std::memcpy(&finished, message, sizeof(finished));
        reply.kind = OutgoingReply::Kind::Finished;
        reply.uid = GetUuid(finished.uid);
    }
    m_Outboxes.Send(queueName, std::move(reply));
}

void CServerCommunication::SendToAll(const std::vector<std::string>& queueNames,
                                     const void* message, std::size_t size, unsigned int priority,
                                     ReplyKind kind)
{
    // Each name gets its own copy of the bytes, queued in the order of queueNames.
    for (const std::string& name : queueNames) {
        Send(name, message, size, priority, kind);
    }
}

void CServerCommunication::DropClient(const std::string& queueName, const std::string& reason)
{
    // Unsubscribing from every transfer ends the client's subscriptions to each one as well.
    SubscribeToDownloads(queueName, false);
    m_Outboxes.Forget(queueName);
    m_ClientQueues.Forget(queueName);
    m_ClientCausedLog.Write(m_Logger, LogLevel::Warn, "dropped",
                            "Client " + queueName + " removed: " + reason);
}

bool CServerCommunication::SendStopListener()
{
    const ServerMessageHeader stop = MakeServerMessageHeader(ServerMessageType::StopListener, "");
    std::string openFailure;
    bool missing = false;
    // The missing flag tells a queue that is already gone, logged only as information, apart from
    // one that exists but cannot be opened.
    const auto queue =
        CQueueFile::Open(hv::platform::SharedDirectory() + "/" + kServerQueueName,
                         kServerQueueMessages, kServerQueueMessageSize, openFailure, &missing);
    if (!queue) {
        if (missing) {
            Log(m_Logger, LogLevel::Info, "Message queue was already removed.");
        } else {
            Log(m_Logger, LogLevel::Warn, "Message queue not usable: " + openFailure);
        }
        return false;
    }
    // A full queue is offered the message again while the listener runs (it takes requests
    // off meanwhile), within the stop message's deadline.
    const auto deadline =
        CQueueFile::Clock::now() + std::chrono::seconds(kStopListenerDeadlineSeconds);
    for (;;) {
        const char* reason = nullptr;
        const auto now = CQueueFile::Clock::now();
        // The whole capacity is allowed here, whereas client sends keep one slot free for the
        // client's own stop message.
        switch (queue->Send(&stop, sizeof(stop), kStopListenerPriority, kServerQueueMessages,
                            now + kQueueLockTimeout, reason)) {
        case CQueueFile::Result::Done:
        case CQueueFile::Result::NotWoken:
            return true;
        // A held lock or a broken queue ends the attempt at once, with no retry.
        case CQueueFile::Result::LockBusy:
        case CQueueFile::Result::Broken:
            Log(m_Logger, LogLevel::Warn, std::string("Message queue not usable: ") + reason);
            return false;
        case CQueueFile::Result::Full:
        // These fall through to a retry after the checks below.
        case CQueueFile::Result::Empty:
            break;
        }
        // Once the listener has ended, nothing will take messages off the queue, so waiting longer
        // cannot help.
        if (!m_ListenerRunning) {
            return false; // it has ended without the message
        }
        // The deadline is checked only after an attempt, so at least one send is always tried.
        if (now >= deadline) {
            LogError(m_Logger, "Timout when sending message!");
            return false;
        }
        // With the 20 ms pause, each second of the deadline allows at most about 50 attempts,
        // fewer when lock waits add time.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace DAZodOravazore
