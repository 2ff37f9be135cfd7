#include "client/clientqueues.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "client/packagedownloadexception.h"
#include "packagedownloadservice/protocol/protocol.h"
#include "packagedownloadservice/protocol/queues.h"
#include "platform/file_identity.h"

namespace PackageDownload::detail {

namespace bi = boost::interprocess;
namespace wire = DAZodOravazore;

namespace {

// How long one attempt waits for the service queue's lock before the sender looks whether it
// is to give up.
constexpr auto kSendSlice = std::chrono::milliseconds(5);
// How long a sender waits for room in a full queue before it tries again.
constexpr auto kRoomPoll = std::chrono::milliseconds(2);
// How long the stop message and each look of the receiver wait for the reply queue's lock.
constexpr auto kReplyLockTry = std::chrono::milliseconds(20);

std::mutex g_LastReplyQueueMutex;
std::string g_LastReplyQueueName;

[[noreturn]] void ThrowCorrupted(const char* reason)
{
    throw bi::interprocess_exception(bi::error_info(bi::corrupted_error), reason);
}

std::unique_ptr<CQueueFile> OpenQueueFile(const std::string& name, std::size_t maxMessages,
                                          std::size_t maxMessageSize)
{
    std::string reason;
    bool missing = false;
    std::unique_ptr<CQueueFile> queue =
        CQueueFile::Open(hv::platform::SharedDirectory() + "/" + name, maxMessages, maxMessageSize,
                         reason, &missing);
    if (missing) {
        throw bi::interprocess_exception(bi::error_info(ENOENT));
    }
    if (!queue) {
        ThrowCorrupted(reason.c_str());
    }
    return queue;
}

// One try to put the message in, waiting for the lock until `lockDeadline`.
QueueOffer Offer(CQueueFile& queue, const void* record, std::size_t size, unsigned int priority,
                 std::size_t limit, Clock::time_point lockDeadline)
{
    const char* reason = nullptr;
    switch (queue.Send(record, size, priority, limit, lockDeadline, reason)) {
    case CQueueFile::Result::Done:
    case CQueueFile::Result::NotWoken: // in the queue; its reader polls for it
    case CQueueFile::Result::Empty:
        return QueueOffer::Sent;
    case CQueueFile::Result::Full:
        return QueueOffer::Full;
    case CQueueFile::Result::LockBusy:
        return QueueOffer::LockBusy;
    case CQueueFile::Result::Broken:
        break;
    }
    ThrowCorrupted(reason);
}

// The queue the service's name leads to now: a queue the service made afresh replaces the one
// a sender kept offering to. While the name leads to nothing usable, the old one is kept.
std::shared_ptr<CQueueFile> Follow(CServiceQueueCache& service, std::shared_ptr<CQueueFile> queue)
{
    try {
        return service.Get();
    } catch (const bi::interprocess_exception&) {
        return queue;
    }
}

} // namespace

Clock::time_point SendDeadline()
{
    // What is left of the current UTC second, and the protocol's seconds, from now on.
    const auto utc = std::chrono::system_clock::now().time_since_epoch();
    const auto intoSecond = utc - std::chrono::duration_cast<std::chrono::seconds>(utc);
    return Clock::now() + std::chrono::seconds(wire::kSendDeadlineSeconds) - intoSecond;
}

hv::platform::FileIdentity KeyOf(const CQueueFile& queue)
{
    struct stat info
    {
    };
    return queue.Stat(info) ? hv::platform::IdentityFromStat(info) : hv::platform::FileIdentity{};
}

void CheckReplyQueueInPlace(const std::string& name, const hv::platform::FileIdentity& key)
{
    const std::optional<hv::platform::FileIdentity> named =
        name.empty() ? std::nullopt
                     : hv::platform::IdentityOfName(hv::platform::SharedDirectory() + "/" + name);
    if (!named || !named->IsRegularFile() || !named->SameFile(key)) {
        // Never connected, removed, or replaced by another file: no answer can reach the
        // receiver through this name any more.
        throw bi::interprocess_exception(bi::error_info(ENOENT));
    }
}

std::unique_ptr<CQueueFile> OpenServiceQueue()
{
    const std::string folder = hv::platform::SharedDirectory();
    auto queue = OpenQueueFile(wire::kServerQueueName, wire::kServerQueueMessages,
                               wire::kServerQueueMessageSize);
    // Only the service, which owns the IPC folder, may own its queue: another member's file
    // would give that member every request. A link a member made to a file of the service
    // passes only while the service uses that file: it closes every file it gives up to the
    // group first. The file that was opened is the one checked.
    struct stat folderStatus
    {
    };
    struct stat file
    {
    };
    std::string untrusted;
    if (::stat(folder.c_str(), &folderStatus) != 0) {
        untrusted = "the IPC folder cannot be read: " + std::string(std::strerror(errno));
    } else if (!queue->Stat(file)) {
        untrusted = "it cannot be read: " + std::string(std::strerror(errno));
    } else {
        untrusted = hv::platform::CheckQueueFileStatus(file, folderStatus.st_uid);
    }
    if (!untrusted.empty()) {
        ThrowCorrupted(("The service queue '" + folder + "/" + wire::kServerQueueName +
                        "' is not the service's: " + untrusted)
                           .c_str());
    }
    return queue;
}

std::shared_ptr<CQueueFile> CServiceQueueCache::Get()
{
    const std::string path = hv::platform::SharedDirectory() + "/" + wire::kServerQueueName;
    const std::lock_guard<std::mutex> lock(m_Mutex);
    // A queue file the service gives up (replaced, moved aside, at its stop) loses its group's
    // access before it loses its name, so the file in hand tells, through its descriptor,
    // whether it still serves: no look-up of the name per request.
    struct stat held
    {
    };
    if (m_Queue && path == m_Path && m_Queue->Stat(held) && held.st_nlink > 0 &&
        (held.st_mode & 07777) == hv::platform::kQueueFileMode) {
        return m_Queue;
    }
    m_Queue.reset();
    std::shared_ptr<CQueueFile> queue = OpenServiceQueue();
    m_Queue = queue;
    m_Path = path;
    return queue;
}

void CServiceQueueCache::Reset()
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    m_Queue.reset();
}

// "HV_", eight digits and the terminating zero fill the requests' name field exactly.
static_assert(sizeof("HV_12345678") == wire::kReplyQueueNameSize,
              "a reply queue's name keeps its shape on the wire");

std::unique_ptr<CQueueFile> CreateReplyQueue(std::string& name,
                                             const std::function<long()>& pickNumber)
{
    std::random_device source;
    std::uniform_int_distribution<long> numbers(0, wire::kClientQueueNumbers - 1);
    const auto pick = [&] { return pickNumber ? pickNumber() : numbers(source); };
    const std::string folder = hv::platform::SharedDirectory();
    std::string reason;
    for (int attempt = 0; attempt < kReplyQueueNameAttempts; ++attempt) {
        const std::string candidate = wire::FormatClientQueueName(pick());
        bool exists = false;
        int error = 0;
        auto queue = CQueueFile::Create(folder + "/" + candidate, wire::kClientQueueMessages,
                                        wire::kClientQueueMessageSize, hv::platform::kQueueFileMode,
                                        reason, &exists, &error);
        if (queue) {
            name = candidate;
            const std::lock_guard<std::mutex> lock(g_LastReplyQueueMutex);
            g_LastReplyQueueName = candidate;
            return queue;
        }
        if (error == ENOSPC || error == EDQUOT) {
            // The file is made in full before it is mapped, so a full folder fails here, never
            // with a fault on first use; nothing of it is left.
            throw bi::interprocess_exception(bi::error_info(bi::out_of_space_error),
                                             ("The IPC folder '" + folder +
                                              "' has no room for the reply queue '" + candidate +
                                              "': " + std::strerror(error))
                                                 .c_str());
        }
        if (!exists) {
            throw bi::interprocess_exception(
                bi::error_info(bi::other_error),
                ("The reply queue '" + candidate + "' cannot be made: " + reason).c_str());
        }
    }
    throw bi::interprocess_exception(
        bi::error_info(bi::already_exists_error),
        ("No reply queue can be made: " + std::to_string(kReplyQueueNameAttempts) +
         " names chosen at random were all taken in '" + folder + "'")
            .c_str());
}

std::string LastReplyQueueName()
{
    const std::lock_guard<std::mutex> lock(g_LastReplyQueueMutex);
    return g_LastReplyQueueName;
}

std::unique_ptr<CQueueFile> OpenReplyQueueFile(const std::string& name)
{
    if (name.empty()) {
        throw bi::interprocess_exception(bi::error_info(ENOENT));
    }
    return OpenQueueFile(name, wire::kClientQueueMessages, wire::kClientQueueMessageSize);
}

void SendRequestRecord(CServiceQueueCache& service, const void* record, std::size_t size,
                       const std::atomic<bool>& giveUp)
{
    const Clock::time_point deadline = SendDeadline();
    std::shared_ptr<CQueueFile> queue = service.Get();
    for (;;) {
        const bool lastTry = giveUp;
        const Clock::time_point now = Clock::now();
        const Clock::time_point lockDeadline =
            lastTry ? now + kSendSlice : std::min(deadline, now + kSendSlice);
        const QueueOffer offer = Offer(*queue, record, size, wire::kRequestPriority,
                                       wire::kServerQueueMessages, lockDeadline);
        if (offer == QueueOffer::Sent) {
            return;
        }
        const Clock::time_point after = Clock::now();
        if (lastTry || after >= deadline) {
            throw CPackageDownloadSendTimeOutException();
        }
        if (offer == QueueOffer::Full) {
            std::this_thread::sleep_for(std::min<Clock::duration>(kRoomPoll, deadline - after));
        }
        queue = Follow(service, std::move(queue));
    }
}

QueueOffer OfferStopRecord(CQueueFile& queue, const void* record, std::size_t size,
                           Clock::time_point deadline)
{
    for (;;) {
        const QueueOffer offer = Offer(queue, record, size, wire::kStopReceiverPriority,
                                       wire::kClientQueueMessages, Clock::now() + kReplyLockTry);
        const Clock::time_point after = Clock::now();
        if (offer != QueueOffer::Full || after >= deadline) {
            return offer;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(kRoomPoll, deadline - after));
    }
}

ReplyLook TakeReply(CQueueFile& queue, void* buffer, std::size_t& size)
{
    if (!queue.MayHaveMessages()) {
        return ReplyLook::Empty;
    }
    unsigned int priority = 0;
    const char* reason = nullptr;
    switch (queue.Receive(buffer, size, priority, Clock::now() + kReplyLockTry, reason)) {
    case CQueueFile::Result::Done:
    case CQueueFile::Result::NotWoken: // taken; only a sender waiting for room is not woken yet
        return ReplyLook::Received;
    case CQueueFile::Result::Empty:
    case CQueueFile::Result::Full:
        return ReplyLook::Empty;
    case CQueueFile::Result::LockBusy:
        return ReplyLook::LockBusy;
    case CQueueFile::Result::Broken:
        break;
    }
    ThrowCorrupted(reason);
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
