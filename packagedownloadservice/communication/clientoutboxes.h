#pragma once
// Replies on their way to the client queues. A reply that does not fit in its client's queue
// (full, its lock held by the client, or a transfer's finished message that would overtake
// the transfer's earlier messages still in the queue) waits in that client's outbox, in
// order, and goes out as the client takes messages: a thread of its own offers it again with
// a growing back-off, so no caller ever waits for a slow or stuck client. Progress reports in
// an outbox are coalesced (the newest of a transfer's state replaces the one waiting). A
// client whose lock was found held is remembered: callers hand its replies to the outbox
// without touching its queue, and only the outbox thread tries it, briefly each time.
//
// Order within a client's queue: the client takes the message of highest priority first, so
// a finished message (priority 10) put in while that transfer's progress (priority 0) waits
// would be read first. Each client's queue is modelled from the messages sent to it and the
// queue's message count (the taken ones counted as taken highest first, which never
// believes a low-priority message gone before it is): a finished message waits until none
// of its transfer's lower-priority messages is left in the model.
//
// Outboxes are bounded per client and in total; past a bound the client with the largest
// outbox is dropped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "platform/queue_file.h"

namespace DAZodOravazore {

using hv::platform::CQueueFile;

// One reply to a client, with what the outbox needs to know of it.
struct OutgoingReply
{
    enum class Kind
    {
        Progress, // a transfer's progress or state: coalesced while it waits
        Finished, // a transfer's end: sent only after the transfer's earlier messages
        Other,    // an answer
    };
    std::vector<unsigned char> bytes;
    unsigned int priority = 0;
    Kind kind = Kind::Other;
    boost::uuids::uuid uid{}; // the transfer, for Progress and Finished
    std::int32_t state = 0;   // for Progress
};

class CClientOutboxes
{
public:
    using Clock = CQueueFile::Clock;
    // The open queue of a client; null with `reason` when it cannot be opened.
    using OpenQueue =
        std::function<std::shared_ptr<CQueueFile>(const std::string& name, std::string& reason)>;
    // Forgets a client (its subscriptions, its queue, and its outbox through Forget); never
    // called while this object holds a lock.
    using DropClient = std::function<void(const std::string& name, const std::string& reason)>;

    // Told, under the client's lock, that a transfer's finished message is in a client's queue;
    // it must not call into this object.
    using FinishedQueued = std::function<void(const OutgoingReply& reply)>;

    struct Limits
    {
        std::size_t clientMessages = 10000;
        std::size_t clientBytes = 4u << 20;
        std::size_t totalBytes = 32u << 20;
    };

    // How long a caller waits for a client queue's lock before the reply goes to the outbox.
    static constexpr std::chrono::milliseconds kDirectLockWait{20};
    // How long the outbox thread waits for one client queue's lock per attempt.
    static constexpr std::chrono::milliseconds kRetryLockWait{2};

    CClientOutboxes(OpenQueue open, DropClient drop, Limits limits,
                    FinishedQueued finishedQueued = nullptr);
    ~CClientOutboxes();
    CClientOutboxes(const CClientOutboxes&) = delete;
    CClientOutboxes& operator=(const CClientOutboxes&) = delete;

    // Starts the thread that offers waiting replies again; Stop ends it and empties every
    // outbox.
    void Start();
    void Stop();

    // Puts the reply in the client's queue, or in its outbox to follow.
    void Send(const std::string& name, OutgoingReply reply);
    // Forgets the client's outbox and what it was sent.
    void Forget(const std::string& name);
    // Replies waiting in the client's outbox.
    std::size_t Waiting(const std::string& name) const;

private:
    struct Client;
    // Sends what the client's outbox can send now, under the client's lock. Returns the
    // reason when the client is to be dropped, else an empty string.
    // `progressed` tells that something was sent.
    std::string Flush(Client& client, const std::string& name, std::chrono::milliseconds lockWait,
                      bool& progressed);
    // After an attempt: schedules the next one of a client with replies waiting, the first
    // retry soon after progress, later ones after a doubling back-off (`backOff`: the outbox
    // thread's own attempts), or forgets a client with nothing left to know.
    // Takes the client out of the table and clears it (called with its lock held): a client
    // whose queue is unusable leaves at once, so that no other attempt finds it again before
    // it is dropped.
    void Retire(const std::string& name, const std::shared_ptr<Client>& client);
    void Schedule(const std::string& name, const std::shared_ptr<Client>& client, bool progressed,
                  bool backOff);
    // The client to drop when a bound is passed (the largest outbox), or empty.
    std::string OverBound(const std::string& name, const Client& client) const;
    std::shared_ptr<Client> Find(const std::string& name) const;
    void Run();

    OpenQueue m_Open;
    DropClient m_Drop;
    Limits m_Limits;
    FinishedQueued m_FinishedQueued;

    mutable std::mutex m_Mutex; // never taken before a client's own lock
    std::condition_variable m_Wake;
    std::map<std::string, std::shared_ptr<Client>> m_Clients;
    // When each client with replies waiting is tried again.
    std::map<std::string, Clock::time_point> m_Due;
    std::atomic<std::size_t> m_TotalBytes{0};
    bool m_Stopping = false;
    std::thread m_Thread;
};

} // namespace DAZodOravazore
