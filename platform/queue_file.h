#pragma once
// Bounded access to a message-queue file in the layout of the message-queue library (so every
// end still talks through the same files), used by the service and by the client library. Any
// local member of the queue files' group can write these files at any moment, so nothing read
// from one is trusted: the queue's mutex is taken with a deadline, every header field and index
// entry is read once and checked against the queue's fixed shape and the mapping before
// anything is read or written through it, a message longer than its slot is refused, and a
// file cut short under us fails the operation instead of the process. A message is written
// before the count and index announce it, so an access that fails halfway leaves the queue
// as it was.
//
// Peers of this code wait for messages on the queue's message count (a futex wait with a
// limit) and are woken after every send; peers that block in the library's own wait are
// woken through an IQueueWaker, never by a call of this process on the file's conditions.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "platform/queue_waker.h"
#include "platform/shared_mutex_probe.h"
#include "platform/unique_fd.h"

namespace hv::platform {

class CQueueFile
{
public:
    using Clock = std::chrono::steady_clock;

    // What an operation did. Sent and NotWoken both mean the message went in (or was taken
    // out): both ends treat them alike; NotWoken only says that a peer blocked in the
    // library's own wait has not been woken by the time the call returned.
    enum class Result
    {
        Done,     // sent or received, and every waiting peer woken
        NotWoken, // sent or received; a library-blocked peer's wake-up is still to come
        Empty,    // nothing to receive
        Full,     // the send limit was reached: nothing was sent
        LockBusy, // the queue's lock was not taken by the deadline: nothing was done
        Broken,   // header out of shape, file cut short or message too long: see `reason`
    };
    // True for the results after which the message is in the queue (or out of it).
    static constexpr bool Delivered(Result result)
    {
        return result == Result::Done || result == Result::NotWoken;
    }

    // Maps the queue file at `path`: a regular file (not a symlink) of exactly the size the
    // shape gives, marked initialised, whose header states this shape. Null with `reason`
    // otherwise; `missing` tells that no file of that name exists.
    static std::unique_ptr<CQueueFile> Open(const std::string& path, std::size_t maxMessages,
                                            std::size_t maxMessageSize, std::string& reason,
                                            bool* missing = nullptr);
    // Makes a new queue file at `path` (none may exist there) with `mode`, fully allocated
    // before any of it is written, and opens it; null with `reason` when the file cannot be
    // made or allocated (nothing is left behind then).
    static std::unique_ptr<CQueueFile> Create(const std::string& path, std::size_t maxMessages,
                                              std::size_t maxMessageSize, unsigned int mode,
                                              std::string& reason);
    ~CQueueFile();
    CQueueFile(const CQueueFile&) = delete;
    CQueueFile& operator=(const CQueueFile&) = delete;

    // Puts the message in unless `limit` or more messages wait (then Full).
    // `reason` is set when the result is Broken or LockBusy.
    Result Send(const void* message, std::size_t size, unsigned int priority, std::size_t limit,
                Clock::time_point lockDeadline, const char*& reason);
    // Takes the waiting message of highest priority into `buffer` (at least the largest
    // message size) and clears its slot, so no copy of it stays in the file.
    Result Receive(void* buffer, std::size_t& size, unsigned int& priority,
                   Clock::time_point lockDeadline, const char*& reason);
    // Takes the lock and checks the header: Done, LockBusy or Broken.
    Result Check(Clock::time_point lockDeadline, const char*& reason);
    // A look at the message count without the lock: whether Receive may find something.
    bool MayHaveMessages() const;
    // Waits until the message count may have changed from none, at most `timeout`: at once
    // when messages wait, else until a sender's wake-up or the timeout.
    void WaitForMessages(Clock::duration timeout) const;
    // True once the file's name no longer leads to this file.
    bool IsUnlinked() const;
    // The status of the file this object maps, through its own descriptor (never its name).
    bool Stat(struct stat& info) const;
    // A look at the message count without the lock (at most the queue's capacity; 0 when the
    // file cannot be read): how many messages wait at this moment.
    std::size_t MessageCount() const;
    // Wakes peers blocked in the library's own wait after a send or receive; without one
    // (the default) only peers waiting on the message count are woken. Not owned.
    void SetLibraryWaker(IQueueWaker* waker) { m_Waker = waker; }

private:
    static constexpr std::size_t kMaxMessagesSupported = 64;

    CQueueFile(UniqueFd file, unsigned char* base, std::size_t mappedSize, std::size_t maxMessages,
               std::size_t maxMessageSize, const SharedMutexShape& mutexShape);

    // Whether the file is marked initialised and its header states this queue's shape.
    bool StatesItsShape() const;
    // The slot numbers of all index entries; false when an entry does not lead to its own
    // slot of the mapping.
    bool ReadIndex(std::uint32_t* slots) const;
    // The header as read once under the lock: message count, first waiting entry, the slot
    // of each index entry.
    struct Header
    {
        std::uint64_t count = 0;
        std::uint64_t first = 0;
        std::uint32_t slots[kMaxMessagesSupported];
    };
    // False with `reason` when any of it is out of shape.
    bool ReadHeader(Header& header, const char*& reason) const;
    // Runs body() under the queue's lock.
    template <typename Body>
    Result Locked(Clock::time_point lockDeadline, const char*& reason, Body&& body);
    // After a Done `result`: wakes the library waiters of the condition at this offset (0 for
    // none) through the waker, NotWoken when that did not finish.
    Result WakeAfter(Result result, std::size_t condition, const char*& reason);
    void WriteIndexEntry(std::size_t position, std::uint32_t slot);
    unsigned char* Slot(std::uint32_t slot) const;
    Result SendLocked(const void* message, std::size_t size, unsigned int priority,
                      std::size_t limit, bool& wakeReceiver, const char*& reason);
    Result ReceiveLocked(void* buffer, std::size_t& size, unsigned int& priority, bool& wakeSender,
                         const char*& reason);
    bool Lock(Clock::time_point deadline);
    void Unlock();
    // Wakes every peer waiting on the message count.
    void WakeCountWaiters();

    UniqueFd m_File;
    unsigned char* m_Base;
    std::size_t m_MappedSize;
    std::size_t m_MaxMessages;
    std::size_t m_MaxMessageSize;
    std::size_t m_SlotsOffset;
    std::size_t m_SlotStride;
    SharedMutexShape m_MutexShape;
    IQueueWaker* m_Waker = nullptr;
};

} // namespace hv::platform
