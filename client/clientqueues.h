#pragma once
// Message-queue helpers of the transfer client (internal to the client library).
#include <atomic>
#include <memory>
#include <string>

#include "platform/ipc_folder.h"

namespace PackageDownload::detail {

using hv::platform::MessageQueue;

// The client's own reply queue and the service's queue, opened after their files were checked.
std::unique_ptr<MessageQueue> OpenReplyQueue(const std::string& name);
std::unique_ptr<MessageQueue> OpenServiceQueue();

// Puts a request on the service's queue with the client's deadline; throws
// CPackageDownloadSendTimeOutException when the queue stays full until then. The wait for
// room runs in short slices: once `giveUp` is set the send tries once more and gives up.
void SendRequestRecord(MessageQueue& queue, const void* record, std::size_t size,
                       const std::atomic<bool>& giveUp);

// Throws the client exception for a message-queue error: "not found" (code 7) as
// CPackageDownloadLocalCommunicationError, every other code as CPackageDownloadException.
[[noreturn]] void ThrowClientError(const boost::interprocess::interprocess_exception& error);

// A missing file: code 7 with native error 2.
bool IsFileNotFound(const boost::interprocess::interprocess_exception& error);

} // namespace PackageDownload::detail
