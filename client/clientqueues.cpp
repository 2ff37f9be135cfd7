#include "client/clientqueues.h"

#include <algorithm>
#include <cerrno>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "client/packagedownloadexception.h"
#include "packagedownloadservice/protocol/queues.h"

namespace PackageDownload::detail {

namespace bi = boost::interprocess;
namespace pt = boost::posix_time;
namespace wire = DAZodOravazore;

namespace {

// How long one wait for room in the service's queue lasts before the sender looks whether
// it is to give up.
const pt::time_duration kSendSlice = pt::milliseconds(20);

} // namespace

std::unique_ptr<MessageQueue> OpenReplyQueue(const std::string& name)
{
    if (name.empty()) {
        // Never connected: there is no reply queue.
        throw bi::interprocess_exception(bi::error_info(ENOENT));
    }
    return hv::platform::OpenQueue(name, wire::kClientQueueMessages, wire::kClientQueueMessageSize);
}

std::unique_ptr<MessageQueue> OpenServiceQueue()
{
    return hv::platform::OpenQueue(wire::kServerQueueName, wire::kServerQueueMessages,
                                   wire::kServerQueueMessageSize);
}

void SendRequestRecord(MessageQueue& queue, const void* record, std::size_t size,
                       const std::atomic<bool>& giveUp)
{
    const pt::ptime deadline = hv::platform::SendDeadline(wire::kSendDeadlineSeconds);
    for (;;) {
        if (giveUp) {
            if (queue.try_send(record, size, wire::kRequestPriority)) {
                return;
            }
            throw CPackageDownloadSendTimeOutException();
        }
        const pt::ptime sliceEnd =
            std::min(deadline, pt::microsec_clock::universal_time() + kSendSlice);
        if (queue.timed_send(record, size, wire::kRequestPriority, sliceEnd)) {
            return;
        }
        if (sliceEnd >= deadline) {
            throw CPackageDownloadSendTimeOutException();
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
