/*
 * Opens the client queue file in the shared IPC folder with the protocol's message count and size,
 * then offers the message until Send reports it delivered. While the queue is full it retries
 * every millisecond. Any other result, or reaching the deadline, ends the attempt with a reason.
 */
#include "tests/support/service_send.h"

#include <thread>

#include "packagedownloadservice/protocol/queues.h"
#include "platform/ipc_folder.h"
#include "platform/queue_file.h"

bool SendAsTheService(const std::string& queueName, const void* bytes, std::size_t size,
                      unsigned int priority, std::chrono::steady_clock::time_point deadline,
                      std::string& reason)
{
    using hv::platform::CQueueFile;
    namespace wire = DAZodOravazore;
    // When Open yields nothing, the loop does not run and false is returned with whatever Open
    // wrote into reason.
    auto queue =
        CQueueFile::Open(hv::platform::SharedDirectory() + "/" + queueName,
                         wire::kClientQueueMessages, wire::kClientQueueMessageSize, reason);
    while (queue) {
        const char* why = nullptr;
        const auto result =
            queue->Send(bytes, size, priority, wire::kClientQueueMessages, deadline, why);
        if (CQueueFile::Delivered(result)) {
            return true;
        }
        // A full queue past the deadline, or any other failure, stops; a fixed text stands in when
        // Send gave no why.
        if (result != CQueueFile::Result::Full || CQueueFile::Clock::now() >= deadline) {
            reason = why != nullptr ? why : "the queue stayed full";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // paces the offers
    }
    return false;
}
