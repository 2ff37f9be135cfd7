#include "client/clientqueues.h"

#include <cerrno>

#include "client/packagedownloadexception.h"
#include "packagedownloadservice/protocol/queues.h"

namespace PackageDownload::detail {

namespace bi = boost::interprocess;
namespace wire = DAZodOravazore;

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

void SendRequestRecord(MessageQueue& queue, const void* record, std::size_t size)
{
    if (!queue.timed_send(record, size, wire::kRequestPriority,
                          hv::platform::SendDeadline(wire::kSendDeadlineSeconds))) {
        throw CPackageDownloadSendTimeOutException();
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
