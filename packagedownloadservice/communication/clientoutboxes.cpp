#include "packagedownloadservice/communication/clientoutboxes.h"

#include <algorithm>
#include <deque>
#include <list>
#include <set>
#include <utility>

#include "packagedownloadservice/protocol/queues.h"

namespace DAZodOravazore {

namespace {

// Back-off between attempts for a client whose queue is full (or whose finished message
// waits for the client to read on), and for one whose queue's lock was found held.
constexpr auto kFullFirstRetry = std::chrono::milliseconds(1);
constexpr auto kFullLastRetry = std::chrono::milliseconds(100);
constexpr auto kBusyFirstRetry = std::chrono::milliseconds(10);
constexpr auto kBusyLastRetry = std::chrono::seconds(1);

} // namespace

struct CClientOutboxes::Client
{
    using Entry = std::list<OutgoingReply>::iterator;

    std::mutex mutex;
    // Set once the client is no longer in the table: a caller holding it looks again.
    bool forgotten = false;
    std::list<OutgoingReply> outbox;
    // The last waiting reply of each transfer, which a newer progress report may replace.
    std::map<boost::uuids::uuid, Entry> lastOf;
    std::atomic<std::size_t> messages{0};
    std::atomic<std::size_t> bytes{0};
    // The queue the model is of; held while the client is known here.
    std::shared_ptr<CQueueFile> queue;
    // The transfers of the messages sent that may still wait in the queue, by priority
    // (highest first, as the client takes them), oldest first.
    std::map<unsigned int, std::deque<boost::uuids::uuid>, std::greater<unsigned int>> model;
    std::size_t modelSize = 0;
    bool lockBusy = false;
    Clock::duration backoff{};

    // Counts the messages the client took since the queue last held `count` fewer than the
    // model: the highest priorities first, which leaves a low-priority message in the model
    // at least as long as it is in the queue.
    void Settle(std::size_t count)
    {
        std::size_t taken = modelSize > count ? modelSize - count : 0;
        for (auto bucket = model.begin(); taken > 0 && bucket != model.end();) {
            while (taken > 0 && !bucket->second.empty()) {
                bucket->second.pop_front();
                --taken;
                --modelSize;
            }
            bucket = bucket->second.empty() ? model.erase(bucket) : std::next(bucket);
        }
    }
    // Whether a message of the transfer below `priority` may still wait in the queue.
    bool HasEarlier(const boost::uuids::uuid& uid, unsigned int priority) const
    {
        for (const auto& [level, uids] : model) {
            if (level < priority && std::find(uids.begin(), uids.end(), uid) != uids.end()) {
                return true;
            }
        }
        return false;
    }
    void Record(unsigned int priority, const boost::uuids::uuid& uid)
    {
        model[priority].push_back(uid);
        ++modelSize;
    }
    void ResetModel()
    {
        model.clear();
        modelSize = 0;
    }

    // Adds the reply behind the waiting ones; a progress report replaces the transfer's
    // last waiting one when that is a report of the same kind and state. Returns the change
    // in bytes waiting.
    std::ptrdiff_t Push(OutgoingReply reply)
    {
        const auto size = static_cast<std::ptrdiff_t>(reply.bytes.size());
        if (reply.kind == OutgoingReply::Kind::Progress) {
            const auto last = lastOf.find(reply.uid);
            if (last != lastOf.end()) {
                OutgoingReply& waiting = *last->second;
                if (waiting.kind == OutgoingReply::Kind::Progress && waiting.state == reply.state &&
                    waiting.bytes.size() > 4 && reply.bytes.size() > 4 &&
                    waiting.bytes[4] == reply.bytes[4]) {
                    const auto before = static_cast<std::ptrdiff_t>(waiting.bytes.size());
                    waiting = std::move(reply);
                    bytes += static_cast<std::size_t>(size);
                    bytes -= static_cast<std::size_t>(before);
                    return size - before;
                }
            }
        }
        const bool ofTransfer = reply.kind != OutgoingReply::Kind::Other;
        const boost::uuids::uuid uid = reply.uid;
        outbox.push_back(std::move(reply));
        if (ofTransfer) {
            lastOf[uid] = std::prev(outbox.end());
        }
        ++messages;
        bytes += static_cast<std::size_t>(size);
        return size;
    }
    // Takes a reply out of the outbox; returns its size.
    std::size_t Erase(Entry& entry)
    {
        const std::size_t size = entry->bytes.size();
        if (entry->kind != OutgoingReply::Kind::Other) {
            const auto last = lastOf.find(entry->uid);
            if (last != lastOf.end() && last->second == entry) {
                lastOf.erase(last);
            }
        }
        entry = outbox.erase(entry);
        --messages;
        bytes -= size;
        return size;
    }
    // Empties the outbox; returns the bytes it held.
    std::size_t Clear()
    {
        const std::size_t held = bytes;
        outbox.clear();
        lastOf.clear();
        messages = 0;
        bytes = 0;
        return held;
    }
};

CClientOutboxes::CClientOutboxes(OpenQueue open, DropClient drop, Limits limits,
                                 FinishedQueued finishedQueued)
    : m_Open(std::move(open)), m_Drop(std::move(drop)), m_Limits(limits),
      m_FinishedQueued(std::move(finishedQueued))
{
}

CClientOutboxes::~CClientOutboxes()
{
    Stop();
}

void CClientOutboxes::Start()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Thread.joinable()) {
        m_Stopping = false;
        m_Thread = std::thread(&CClientOutboxes::Run, this);
    }
}

void CClientOutboxes::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    std::map<std::string, std::shared_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        clients.swap(m_Clients);
        m_Due.clear();
    }
    for (auto& [name, client] : clients) {
        std::lock_guard<std::mutex> lock(client->mutex);
        client->forgotten = true;
        m_TotalBytes -= client->Clear();
        client->queue.reset();
    }
}

std::shared_ptr<CClientOutboxes::Client> CClientOutboxes::Find(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Clients.find(name);
    return found == m_Clients.end() ? nullptr : found->second;
}

void CClientOutboxes::Send(const std::string& name, OutgoingReply reply)
{
    for (;;) {
        std::shared_ptr<Client> client;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            auto& entry = m_Clients[name];
            if (!entry) {
                entry = std::make_shared<Client>();
            }
            client = entry;
        }
        std::unique_lock<std::mutex> lock(client->mutex);
        if (client->forgotten) {
            continue; // it left the table meanwhile: start afresh
        }
        const std::ptrdiff_t added = client->Push(std::move(reply));
        m_TotalBytes += static_cast<std::size_t>(added);
        std::string dropName;
        std::string dropReason;
        bool progressed = false;
        // A client remembered with its lock held is tried by the outbox thread only.
        if (!client->lockBusy) {
            dropReason = Flush(*client, name, kDirectLockWait, progressed);
            if (!dropReason.empty()) {
                dropName = name;
            }
        }
        if (dropName.empty()) {
            dropName = OverBound(name, *client);
            dropReason = "too many replies waiting";
            Schedule(name, client, progressed, false);
        } else {
            Retire(name, client);
        }
        lock.unlock();
        if (!dropName.empty()) {
            m_Drop(dropName, dropReason);
        }
        return;
    }
}

std::string CClientOutboxes::Flush(Client& client, const std::string& name,
                                   std::chrono::milliseconds lockWait, bool& progressed)
{
    if (client.outbox.empty()) {
        return {};
    }
    if (!client.queue || client.queue->IsUnlinked()) {
        std::string reason;
        client.queue = m_Open(name, reason);
        client.ResetModel();
        if (!client.queue) {
            return reason.empty() ? std::string("queue not opened") : reason;
        }
    }
    client.lockBusy = false;
    // Transfers whose finished message waits: their later messages wait behind it.
    std::set<boost::uuids::uuid> held;
    for (auto entry = client.outbox.begin(); entry != client.outbox.end();) {
        const OutgoingReply& reply = *entry;
        const bool ofTransfer = reply.kind != OutgoingReply::Kind::Other;
        if (ofTransfer && held.count(reply.uid) > 0) {
            ++entry;
            continue;
        }
        client.Settle(client.queue->MessageCount());
        if (reply.kind == OutgoingReply::Kind::Finished &&
            client.HasEarlier(reply.uid, reply.priority)) {
            held.insert(reply.uid);
            ++entry;
            continue;
        }
        const char* reason = nullptr;
        // Not sent when the queue holds its capacity less one message or more: the client
        // keeps that room for its own stop message.
        switch (client.queue->Send(reply.bytes.data(), reply.bytes.size(), reply.priority,
                                   kClientQueueMessages - 1, Clock::now() + lockWait, reason)) {
        case CQueueFile::Result::Done:
        case CQueueFile::Result::NotWoken: // in the queue: its reader's wake-up is still to come
        case CQueueFile::Result::Empty:
            client.Record(reply.priority, ofTransfer ? reply.uid : boost::uuids::uuid{});
            if (reply.kind == OutgoingReply::Kind::Finished && m_FinishedQueued) {
                m_FinishedQueued(reply);
            }
            m_TotalBytes -= client.Erase(entry);
            progressed = true;
            break;
        case CQueueFile::Result::Full:
            return {};
        case CQueueFile::Result::LockBusy:
            client.lockBusy = true;
            return {};
        case CQueueFile::Result::Broken:
            return reason ? std::string(reason) : std::string("queue broken");
        }
    }
    return {};
}

void CClientOutboxes::Schedule(const std::string& name, const std::shared_ptr<Client>& client,
                               bool progressed, bool backOff)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (client->outbox.empty()) {
        m_Due.erase(name);
        client->backoff = Clock::duration::zero();
        // Nothing to remember once nothing waits and nothing sent may still be in the queue.
        if (client->modelSize == 0 || (client->queue && client->queue->MessageCount() == 0)) {
            const auto found = m_Clients.find(name);
            if (found != m_Clients.end() && found->second == client) {
                m_Clients.erase(found);
            }
            client->forgotten = true;
            client->queue.reset();
        }
        return;
    }
    const auto due = m_Due.find(name);
    if (!progressed && !backOff && due != m_Due.end() &&
        client->backoff != Clock::duration::zero()) {
        return; // a caller's attempt leaves the outbox thread's back-off as it is
    }
    const Clock::duration first =
        client->lockBusy ? Clock::duration(kBusyFirstRetry) : Clock::duration(kFullFirstRetry);
    const Clock::duration last =
        client->lockBusy ? Clock::duration(kBusyLastRetry) : Clock::duration(kFullLastRetry);
    client->backoff = progressed || !backOff || client->backoff == Clock::duration::zero()
                          ? first
                          : std::clamp<Clock::duration>(client->backoff * 2, first, last);
    m_Due[name] = Clock::now() + client->backoff;
    m_Wake.notify_all();
}

std::string CClientOutboxes::OverBound(const std::string& name, const Client& client) const
{
    if (client.messages > m_Limits.clientMessages || client.bytes > m_Limits.clientBytes) {
        return name;
    }
    if (m_TotalBytes <= m_Limits.totalBytes) {
        return {};
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::string largest;
    std::size_t most = 0;
    for (const auto& [other, state] : m_Clients) {
        if (state->bytes >= most) {
            most = state->bytes;
            largest = other;
        }
    }
    return largest;
}

void CClientOutboxes::Retire(const std::string& name, const std::shared_ptr<Client>& client)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto found = m_Clients.find(name);
        if (found != m_Clients.end() && found->second == client) {
            m_Clients.erase(found);
            m_Due.erase(name);
        }
    }
    client->forgotten = true;
    m_TotalBytes -= client->Clear();
    client->queue.reset();
}

void CClientOutboxes::Forget(const std::string& name)
{
    const std::shared_ptr<Client> client = Find(name);
    if (client) {
        std::lock_guard<std::mutex> lock(client->mutex);
        Retire(name, client);
    }
}

std::size_t CClientOutboxes::Waiting(const std::string& name) const
{
    const auto client = Find(name);
    return client ? client->messages.load() : 0;
}

void CClientOutboxes::Run()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (!m_Stopping) {
        const auto now = Clock::now();
        std::vector<std::pair<std::string, std::shared_ptr<Client>>> due;
        auto next = Clock::time_point::max();
        for (auto entry = m_Due.begin(); entry != m_Due.end();) {
            const auto client = m_Clients.find(entry->first);
            if (client == m_Clients.end()) {
                entry = m_Due.erase(entry);
                continue;
            }
            if (entry->second <= now) {
                due.emplace_back(entry->first, client->second);
            } else {
                next = std::min(next, entry->second);
            }
            ++entry;
        }
        if (due.empty()) {
            if (next == Clock::time_point::max()) {
                m_Wake.wait(lock);
            } else {
                m_Wake.wait_until(lock, next);
            }
            continue;
        }
        lock.unlock();
        for (const auto& [name, client] : due) {
            std::unique_lock<std::mutex> clientLock(client->mutex);
            if (client->forgotten) {
                continue;
            }
            bool progressed = false;
            const std::string reason = Flush(*client, name, kRetryLockWait, progressed);
            if (reason.empty()) {
                Schedule(name, client, progressed, true);
            } else {
                Retire(name, client);
            }
            clientLock.unlock();
            if (!reason.empty()) {
                m_Drop(name, reason);
            }
        }
        lock.lock();
    }
}

} // namespace DAZodOravazore
