#pragma once
// Message-queue helpers of the transfer client (internal to the client library).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <sys/stat.h>

#include "client/lastreplyqueue.h"
#include "platform/file_identity.h"
#include "platform/ipc_folder.h"
#include "platform/queue_file.h"

namespace PackageDownload::detail {

using hv::platform::CQueueFile;

using Clock = CQueueFile::Clock;

// How many names a new reply queue tries before the client gives up.
constexpr int kReplyQueueNameAttempts = 100;

// Makes the client's reply queue under a new name ("HV_" and eight digits chosen at random,
// set in `name`), made exclusively: a name that exists is left alone and another one tried,
// up to kReplyQueueNameAttempts. Throws boost::interprocess::interprocess_exception when no
// queue could be made, saying why: out_of_space_error ("... has no room ...") when the IPC
// folder's file system is full. Nothing half-made is left behind. `pickNumber` replaces the
// random choice (for tests).
std::unique_ptr<CQueueFile> CreateReplyQueue(std::string& name,
                                             const std::function<long()>& pickNumber = {});
// Which file `queue` maps (zeros when it cannot be read), to tell later whether its name
// still leads to it.
hv::platform::FileIdentity KeyOf(const CQueueFile& queue);
// Throws boost::interprocess::interprocess_exception "not found" (code 7, native error 2)
// unless the reply queue's name `name` still leads to the regular file `key` (one lstat).
void CheckReplyQueueInPlace(const std::string& name, const hv::platform::FileIdentity& key);
// The service's queue, mapped for bounded sends after its file was checked, and then the
// opened file itself through its descriptor: a regular file of the IPC folder's owner, open to
// its group and not to others (else "corrupted", saying which property failed). Failures are
// thrown as boost::interprocess::interprocess_exception: a missing file as "not found" (code
// 7, native error 2), a file out of shape as "corrupted".
std::unique_ptr<CQueueFile> OpenServiceQueue();
// The service's queue kept open and mapped between requests. Each Get checks with one fstat
// that the service still keeps the file held (linked, with the mode of a live queue: a file
// it gives up loses its group's access first), for the IPC folder as it is now, and opens the
// name and checks it again through OpenServiceQueue when not; fails as OpenServiceQueue.
// Safe to use from several threads: a sender keeps the mapping it got while it sends.
class CServiceQueueCache
{
public:
    std::shared_ptr<CQueueFile> Get();
    // Lets the held file go; the next Get opens the queue again.
    void Reset();

private:
    std::mutex m_Mutex;
    std::shared_ptr<CQueueFile> m_Queue;
    std::string m_Path;
};

// The client's reply queue `name` (none when empty), mapped for bounded access; fails as
// OpenServiceQueue.
std::unique_ptr<CQueueFile> OpenReplyQueueFile(const std::string& name);

// The send deadline of the protocol (the current whole UTC second plus its seconds) on the
// steady clock.
Clock::time_point SendDeadline();

// Puts a request on the service's queue with the client's deadline; throws
// CPackageDownloadSendTimeOutException when the queue stays full or its lock stays taken
// until then, and boost::interprocess::interprocess_exception when the queue cannot be opened
// at first (as OpenServiceQueue) or its file is out of shape ("corrupted"). The queue's lock
// is only ever waited for in short slices, and between them the queue's name is followed: a
// queue the service made afresh meanwhile gets the request. Once `giveUp` is set the send
// tries once more and gives up.
void SendRequestRecord(CServiceQueueCache& service, const void* record, std::size_t size,
                       const std::atomic<bool>& giveUp);

enum class QueueOffer
{
    Sent,
    Full,     // the queue stayed full until the deadline
    LockBusy, // its lock was not taken within one short try
};

// Puts the stop message on the client's reply queue: waits for room until `deadline`, but
// for the queue's lock only one short try. A queue out of shape is thrown as "corrupted".
QueueOffer OfferStopRecord(CQueueFile& queue, const void* record, std::size_t size,
                           Clock::time_point deadline);

enum class ReplyLook
{
    Received,
    Empty,
    LockBusy, // its lock was not taken within one short slice
};

// One bounded look at the client's reply queue: takes the next reply into `buffer` (the
// queue's message size). A queue out of shape is thrown as "corrupted".
ReplyLook TakeReply(CQueueFile& queue, void* buffer, std::size_t& size);

// Throws the client exception for a message-queue error: "not found" (code 7) as
// CPackageDownloadLocalCommunicationError, every other code as CPackageDownloadException.
[[noreturn]] void ThrowClientError(const boost::interprocess::interprocess_exception& error);

// A missing file: code 7 with native error 2.
bool IsFileNotFound(const boost::interprocess::interprocess_exception& error);

} // namespace PackageDownload::detail
