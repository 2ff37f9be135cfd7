#include "client/clientqueues.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "client/packagedownloadexception.h"
#include "packagedownloadservice/protocol/queues.h"

namespace PackageDownload::detail {

namespace bi = boost::interprocess;
namespace pt = boost::posix_time;
namespace wire = DAZodOravazore;

namespace {

using Clock = CQueueFile::Clock;

// How long one attempt waits for the service queue's lock (and a receiver blocked in the
// library for its wake-up) before the sender looks whether it is to give up.
constexpr auto kSendSlice = std::chrono::milliseconds(5);
// How long a sender waits for room in a full queue before it tries again.
constexpr auto kRoomPoll = std::chrono::milliseconds(2);

[[noreturn]] void ThrowCorrupted(const char* reason)
{
    throw bi::interprocess_exception(bi::error_info(bi::corrupted_error), reason);
}

// The send deadline (the current whole UTC second plus the protocol's seconds) on the steady
// clock.
Clock::time_point SendDeadline()
{
    const pt::time_duration left = hv::platform::SendDeadline(wire::kSendDeadlineSeconds) -
                                   pt::microsec_clock::universal_time();
    return Clock::now() + std::chrono::microseconds(left.total_microseconds());
}

} // namespace

std::unique_ptr<MessageQueue> OpenReplyQueue(const std::string& name)
{
    if (name.empty()) {
        // Never connected: there is no reply queue.
        throw bi::interprocess_exception(bi::error_info(ENOENT));
    }
    return hv::platform::OpenQueue(name, wire::kClientQueueMessages, wire::kClientQueueMessageSize);
}

std::unique_ptr<CQueueFile> OpenServiceQueue()
{
    std::string reason;
    bool missing = false;
    std::unique_ptr<CQueueFile> queue = CQueueFile::Open(
        hv::platform::SharedDirectory() + "/" + wire::kServerQueueName, wire::kServerQueueMessages,
        wire::kServerQueueMessageSize, reason, &missing);
    if (missing) {
        throw bi::interprocess_exception(bi::error_info(ENOENT));
    }
    if (!queue) {
        ThrowCorrupted(reason.c_str());
    }
    queue->SetWakeTimeout(kSendSlice);
    return queue;
}

void SendRequestRecord(CQueueFile& queue, const void* record, std::size_t size,
                       const std::atomic<bool>& giveUp)
{
    const Clock::time_point deadline = SendDeadline();
    for (;;) {
        const bool lastTry = giveUp;
        const Clock::time_point now = Clock::now();
        const Clock::time_point lockDeadline =
            lastTry ? now + kSendSlice : std::min(deadline, now + kSendSlice);
        const char* reason = nullptr;
        bool full = false;
        switch (queue.Send(record, size, wire::kRequestPriority, wire::kServerQueueMessages,
                           lockDeadline, reason)) {
        case CQueueFile::Result::Done:
        case CQueueFile::Result::Empty:
            return;
        case CQueueFile::Result::Full:
            full = true;
            break;
        case CQueueFile::Result::Broken:
            if (reason == CQueueFile::kWakeUpNotDelivered) {
                return; // the request is in the queue, and the service polls for it
            }
            if (reason != CQueueFile::kLockNotTakenInTime) {
                ThrowCorrupted(reason);
            }
            break;
        }
        const Clock::time_point after = Clock::now();
        if (lastTry || after >= deadline) {
            throw CPackageDownloadSendTimeOutException();
        }
        if (full) {
            std::this_thread::sleep_for(std::min<Clock::duration>(kRoomPoll, deadline - after));
        }
    }
}

void ThrowClientError(const bi::interprocess_exception& error)
{
    if (error.get_error_code() == bi::not_found_error) {
        throw CPackageDownloadLocalCommunicationError(error.what(), error.get_error_code());
    }
    throw CPackageDownloadException(error.what(), error.get_error_code());
}

bool IsFileNotFound(const bi::interprocess_exception& error)
{
    return error.get_error_code() == bi::not_found_error && error.get_native_error() == ENOENT;
}

} // namespace PackageDownload::detail
