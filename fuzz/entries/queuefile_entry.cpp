// A queue file as a client may leave it: the first byte picks the queue (even: the service
// queue, which the listener receives from; odd: a client's reply queue, which the service sends
// to), the rest is the file, cut or filled with zeros to the size of that queue's shape. The
// service's queue access opens it and receives, or sends, until the queue is empty, full or
// refused. Lock and wake-up deadlines are short, so that a lock held in the file costs
// milliseconds.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/entries/fuzzentries.h"
#include "fuzz/entries/fuzzsupport.h"
#include "packagedownloadservice/protocol/queues.h"
#include "platform/ipc_folder.h"
#include "platform/queue_file.h"

namespace hv::fuzz {

namespace {

using DAZodOravazore::kClientQueueMessages;
using DAZodOravazore::kClientQueueMessageSize;
using DAZodOravazore::kServerQueueMessages;
using DAZodOravazore::kServerQueueMessageSize;
using hv::platform::CQueueFile;

constexpr auto kShortDeadline = std::chrono::milliseconds(2);

CQueueFile::Clock::time_point Soon()
{
    return CQueueFile::Clock::now() + kShortDeadline;
}

// Receives as the listener does, into a buffer of exactly the largest message size.
void ReceiveAll(CQueueFile& queue)
{
    std::vector<std::uint64_t> storage(kServerQueueMessageSize / sizeof(std::uint64_t));
    for (std::size_t i = 0; i <= kServerQueueMessages; ++i) {
        std::size_t size = 0;
        unsigned int priority = 0;
        const char* reason = nullptr;
        const CQueueFile::Result result =
            queue.Receive(storage.data(), size, priority, Soon(), reason);
        if (result != CQueueFile::Result::Done) {
            return;
        }
        FuzzCheck(size <= kServerQueueMessageSize, "a received message exceeds its slot");
    }
    FuzzCheck(false, "more messages received than the queue holds");
}

// Sends as the service sends replies, with every priority it uses, up to its limit.
void SendAll(CQueueFile& queue)
{
    const std::vector<std::uint8_t> message(kClientQueueMessageSize, 0x5a);
    const unsigned int priorities[] = {0, 1, 5, 10};
    for (std::size_t i = 0; i <= kClientQueueMessages; ++i) {
        const char* reason = nullptr;
        const CQueueFile::Result result =
            queue.Send(message.data(), 1 + i * 797 % message.size(), priorities[i % 4],
                       kClientQueueMessages - 1, Soon(), reason);
        if (result != CQueueFile::Result::Done) {
            return;
        }
    }
    FuzzCheck(false, "more messages sent than the send limit allows");
}

} // namespace

void AccessQueueFile(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return;
    }
    const bool replyQueue = (data[0] & 1u) != 0;
    const std::size_t messages = replyQueue ? kClientQueueMessages : kServerQueueMessages;
    const std::size_t messageSize = replyQueue ? kClientQueueMessageSize : kServerQueueMessageSize;
    std::vector<std::uint8_t> file(hv::platform::QueueFileSize(messages, messageSize), 0);
    std::copy_n(data + 1, std::min(size - 1, file.size()), file.begin());
    const boost::filesystem::path path = ScratchFolder() / "queue";
    WriteBytes(path, file.data(), file.size());

    std::string reason;
    const std::unique_ptr<CQueueFile> queue =
        CQueueFile::Open(path.string(), messages, messageSize, reason);
    if (queue == nullptr) {
        return;
    }
    if (replyQueue) {
        SendAll(*queue);
    } else {
        ReceiveAll(*queue);
        const char* failure = nullptr;
        queue->Check(Soon(), failure);
    }
}

} // namespace hv::fuzz
