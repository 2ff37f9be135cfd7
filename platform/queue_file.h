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
// The whole layer in ten lines. Everyone changes a queue under its mutex: library peers through
// the library, this code through the mutex's lock word with a deadline. A peer of this code
// waits on the message count's futex, which every send of this code wakes. A library peer
// blocks on a condition and marks itself blocked in the header; only the library's wake-up
// call on that condition wakes it, and this process never makes that call: after a send it
// hands the wake-up to the IQueueWaker (helper processes, one thread talking to them; a helper
// stays on a file a while and takes its later wake-ups through a shared page) when the header
// shows a blocked peer, and goes on; a late wake-up costs only time. A reader of this code lets
// library senders wake it through a doorbell: a helper job blocked as a library receiver that
// rings the message count. Replies go out through each client's outbox; see CListenerWait.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/entry_placement.h"
#include "platform/queue_doorbell.h"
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
    // Makes a new queue file at `path` (none may exist there) with `mode`, complete before it
    // gets its name, and maps it through the descriptor it was made with; null with `reason`
    // when the file cannot be made or allocated (nothing is left behind then); `exists` tells
    // that the name was taken; `systemError` gives the error number of the call that failed
    // (ENOSPC when the file system has no room for it), 0 when none did.
    static std::unique_ptr<CQueueFile> Create(const std::string& path, std::size_t maxMessages,
                                              std::size_t maxMessageSize, unsigned int mode,
                                              std::string& reason, bool* exists = nullptr,
                                              int* systemError = nullptr);
    // Makes a new, complete queue file in the open folder `folder` and puts it under `name` in
    // one step, whatever stood there (see PlaceFileAt): the name never leads nowhere. On
    // success `displaced` tells what stood there; a folder there goes to `removeFolder` when
    // one is given. Null with `reason` when the file cannot be made or placed.
    static std::unique_ptr<CQueueFile> Place(int folder, const std::string& name,
                                             std::size_t maxMessages, std::size_t maxMessageSize,
                                             unsigned int mode, DisplacedEntry& displaced,
                                             std::string& reason,
                                             const RemoveFolderLater& removeFolder = {});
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
    // A message copied out of a broken queue.
    struct Salvaged
    {
        std::vector<unsigned char> bytes;
        unsigned int priority = 0;
    };
    // For a queue found broken (its lock not taken in time, its header out of shape): copies
    // of the messages still readable in the mapping, in the order Receive would take them,
    // each checked as Receive checks it. Read under the lock when it is taken by
    // `lockDeadline`, else without it; nothing in the file is changed.
    std::vector<Salvaged> Salvage(Clock::time_point lockDeadline);
    // A look at the message count without the lock: whether Receive may find something.
    bool MayHaveMessages() const;
    // Waits until the message count may have changed from none, at most `timeout`: at once
    // when messages wait, else until a sender's wake-up or the timeout. True when a sender of
    // this code woke the wait (a library sender wakes no one: its message is found when the
    // wait ends).
    bool WaitForMessages(Clock::duration timeout) const;
    // Wakes every peer waiting on the message count, also a thread of this process that is
    // to stop waiting.
    void WakeCountWaiters();
    // How long the last Send, Receive or Check of this object waited for the queue's lock.
    Clock::duration LastLockWait() const { return m_LastLockWait.load(std::memory_order_relaxed); }
    // True once the file's name no longer leads to this file.
    bool IsUnlinked() const;
    // The status of the file this object maps, through its own descriptor (never its name).
    bool Stat(struct stat& info) const;
    // A second descriptor of the file this object maps (none when the system has none left).
    UniqueFd Duplicate() const;
    // A look at the message count without the lock (at most the queue's capacity; 0 when the
    // file cannot be read): how many messages wait at this moment.
    std::size_t MessageCount() const;
    // Starts a doorbell for this queue's reader through the library waker, so that library
    // senders wake its waits on the message count (see CQueueDoorbell); null without a
    // waker, or when it cannot be started.
    std::unique_ptr<CQueueDoorbell> StartDoorbell() const;
    // Wakes peers blocked in the library's own wait after a send or receive; without one
    // (the default) only peers waiting on the message count are woken. Not owned.
    void SetLibraryWaker(IQueueWaker* waker) { m_Waker = waker; }

private:
    static constexpr std::size_t kMaxMessagesSupported = 64;

    // A complete queue file of this shape in the open folder, without a name where the file
    // system allows, else under a private temporary name given in `temporaryName`.
    // `systemError` is the error number of the call that failed.
    static UniqueFd MakeFile(int folder, std::size_t maxMessages, std::size_t maxMessageSize,
                             unsigned int mode, std::string& temporaryName, std::string& reason,
                             int& systemError);
    // Maps the open file after checking its type, size and header.
    static std::unique_ptr<CQueueFile> Map(UniqueFd file, std::size_t maxMessages,
                                           std::size_t maxMessageSize, std::string& reason);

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

    UniqueFd m_File;
    unsigned char* m_Base;
    std::size_t m_MappedSize;
    std::size_t m_MaxMessages;
    std::size_t m_MaxMessageSize;
    std::size_t m_SlotsOffset;
    std::size_t m_SlotStride;
    SharedMutexShape m_MutexShape;
    IQueueWaker* m_Waker = nullptr;
    // Written by every thread that uses this object (a client sends and receives on one).
    std::atomic<Clock::duration> m_LastLockWait{Clock::duration::zero()};
};

} // namespace hv::platform
