// Sending replies to client queues and the stop message to the service's own queue.
#include <cerrno>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "packagedownloadservice/communication/queueerror.h"
#include "packagedownloadservice/communication/servercommunication.h"
#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"

namespace DAZodOravazore {

namespace bi = boost::interprocess;

void CServerCommunication::Send(const std::string& queueName, const void* message, std::size_t size,
                                unsigned int priority, ReplyKind kind)
{
    try {
        // Only a well-formed client queue is opened, and only after its file was checked.
        const auto queue = m_ClientQueues.Get(queueName);
        if (queue->get_num_msg() < queue->get_max_msg() - 1) {
            if (!queue->timed_send(message, size, priority,
                                   hv::platform::SendDeadline(kSendDeadlineSeconds))) {
                LogError(m_Logger, "Timout when sending message!");
            }
        } else if (kind == ReplyKind::Progress) {
            LogWarn(m_Logger, "Client message queue is full!");
        } else {
            LogError(m_Logger, "Client message queue is full!");
        }
    } catch (const bi::interprocess_exception& error) {
        Log(m_Logger, LogLevel::Error, QueueErrorText(error));
    }
}

void CServerCommunication::SendToAll(const std::vector<std::string>& queueNames,
                                     const void* message, std::size_t size, unsigned int priority,
                                     ReplyKind kind)
{
    for (const std::string& name : queueNames) {
        Send(name, message, size, priority, kind);
    }
}

bool CServerCommunication::SendStopListener()
{
    const ServerMessageHeader stop = MakeServerMessageHeader(ServerMessageType::StopListener, "");
    try {
        const auto queue = hv::platform::OpenQueue(kServerQueueName, kServerQueueMessages,
                                                   kServerQueueMessageSize);
        // Tried in short slices, so that a listener that has already ended does not keep
        // shut-down waiting for room in its queue.
        const auto deadline = hv::platform::SendDeadline(kStopListenerDeadlineSeconds);
        for (;;) {
            const auto slice =
                std::min(deadline, boost::posix_time::microsec_clock::universal_time() +
                                       boost::posix_time::seconds(1));
            if (queue->timed_send(&stop, sizeof(stop), kStopListenerPriority, slice)) {
                return true;
            }
            if (slice >= deadline || !m_ListenerRunning) {
                break;
            }
        }
        LogError(m_Logger, "Timout when sending message!");
    } catch (const bi::interprocess_exception& error) {
        if (error.get_error_code() == bi::not_found_error && error.get_native_error() == ENOENT) {
            Log(m_Logger, LogLevel::Info, "Message queue was already removed.");
        } else {
            Log(m_Logger, LogLevel::Warn, QueueErrorText(error));
        }
    }
    return false;
}

} // namespace DAZodOravazore
