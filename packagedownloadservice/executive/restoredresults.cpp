/*
 * Stands between the executive and the server, passing every call on, and keeps a record of each
 * transfer end with a nonzero outcome until Queued removes it or Expire drops it. SaveRecords and
 * RestoreRecord carry the records through the saved jobs tree. Records read back, and ends of
 * transfers noted by NoteRestored before the first SubscribedToAll, are flagged for hand-over and
 * sent when that call runs. The lock order is m_HandOverMutex before m_Mutex, and Send runs with
 * m_Mutex released.
 */
#include "packagedownloadservice/executive/restoredresults.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <boost/uuid/uuid_io.hpp>

namespace DAZodOravazore {

namespace {

// SaveRecords numbers its keys after this prefix (Finished_0, Finished_1, …). IsRecordKey matches
// the prefix only, and a key shorter than the prefix never matches.
const std::wstring kRecordPrefix = L"Finished_";

} // namespace

CRestoredResults::CRestoredResults(std::unique_ptr<IServerCommunication> server)
    : CRestoredResults(std::move(server), Bounds())
{
}

CRestoredResults::CRestoredResults(std::unique_ptr<IServerCommunication> server, Bounds bounds)
    : m_Server(std::move(server)), m_Bounds(bounds)
{
}

void CRestoredResults::NoteRestored(const boost::uuids::uuid& uid)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Restored.insert(uid);
}

void CRestoredResults::SubscribedToAll(const std::function<void()>& subscribe)
{
    // Held through the subscription and the sending, so a restored transfer's end that comes
    // meanwhile waits in Finish and reaches the subscriber exactly once.
    std::lock_guard<std::mutex> handOver(m_HandOverMutex);
    if (subscribe) {
        subscribe();
    }
    std::vector<Record> kept;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Subscribed = true;
        Expire();
        // Flagged records stay in m_Records after the hand-over, so Queued or Expire still removes
        // them.
        for (Record& record : m_Records) {
            if (record.handOver) {
                record.handOver = false;
                kept.push_back(record);
            }
        }
    }
    // Sent after m_Mutex is released, so a Queued call made while the message is passed on does
    // not wait on it.
    for (const Record& record : kept) {
        Send(record);
    }
}

bool CRestoredResults::Queued(const boost::uuids::uuid& uid, bool upload)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto before = m_Records.size();
    // Removes every record matching both uid and direction, including duplicates from a transfer
    // that ended twice.
    m_Records.erase(std::remove_if(m_Records.begin(), m_Records.end(),
                                   [&](const Record& record) {
                                       return record.uid == uid && record.upload == upload;
                                   }),
                    m_Records.end());
    return m_Records.size() != before;
}

bool CRestoredResults::HasRecord(const boost::uuids::uuid& uid, bool upload)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return std::any_of(m_Records.begin(), m_Records.end(), [&](const Record& record) {
        return record.uid == uid && record.upload == upload;
    });
}

bool CRestoredResults::IsRecordKey(const std::wstring& key)
{
    return key.compare(0, kRecordPrefix.size(), kRecordPrefix) == 0;
}

void CRestoredResults::SaveRecords(boost::property_tree::wptree& root)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Expire();
    std::size_t index = 0;
    for (const Record& record : m_Records) {
        boost::property_tree::wptree entry;
        entry.put(L"uid", record.uid);
        entry.put(L"upload", record.upload);
        entry.put(L"resultCode", record.resultCode);
        entry.put(L"outcome", record.outcome);
        // Stored as whole seconds since the epoch, so the fraction of a second is lost on restore.
        entry.put(
            L"finishedAt",
            std::chrono::duration_cast<std::chrono::seconds>(record.at.time_since_epoch()).count());
        // The index starts at 0 on each save, so the keys are dense whatever was removed earlier.
        root.add_child(kRecordPrefix + std::to_wstring(index++), std::move(entry));
    }
}

bool CRestoredResults::RestoreRecord(const boost::property_tree::wptree& entry)
{
    Record record;
    try {
        record.uid = entry.get<boost::uuids::uuid>(L"uid");
        record.upload = entry.get<bool>(L"upload");
        record.resultCode = entry.get<std::int32_t>(L"resultCode");
        record.outcome = entry.get<std::int32_t>(L"outcome");
        record.at = std::chrono::system_clock::time_point(
            std::chrono::seconds(entry.get<std::int64_t>(L"finishedAt")));
    } catch (const std::exception&) {
        return false;
    }
    // A record older than the keeping time is refused before it is stored; the entries bound is
    // applied by Expire below.
    if (std::chrono::system_clock::now() - record.at > m_Bounds.age) {
        return false;
    }
    record.handOver = true;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Records.push_back(record);
    Expire();
    return true;
}

void CRestoredResults::FinishDownload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                                      std::int32_t outcome)
{
    // Fields in declaration order: uid, upload, resultCode, outcome, time, handOver.
    Finish({uid, false, resultCode, outcome, std::chrono::system_clock::now(), false});
}

void CRestoredResults::FinishUpload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                                    std::int32_t outcome)
{
    Finish({uid, true, resultCode, outcome, std::chrono::system_clock::now(), false});
}

// The record is in place before the message is passed on, which may put it in a queue at once.
// A restored transfer's end is also kept for the hand-over while no client has subscribed to
// every transfer: after that, the end reaches them as it comes. Only such an end waits for a
// subscription under way.
void CRestoredResults::Finish(const Record& ended)
{
    bool forHandOver = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Decided first under m_Mutex only, so ends of other transfers never wait for a
        // subscription in progress.
        forHandOver = !m_Subscribed && m_Restored.count(ended.uid) != 0;
    }
    std::unique_lock<std::mutex> handOver(m_HandOverMutex, std::defer_lock);
    if (forHandOver) {
        handOver.lock();
    }
    // An end with outcome 0 is passed on without a record.
    if (ended.outcome != 0) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Record record = ended;
        // Checked again, since SubscribedToAll may have finished while this call waited for the
        // hand-over lock. The end is then sent directly below and not flagged again.
        record.handOver = !m_Subscribed && m_Restored.count(record.uid) != 0;
        m_Records.push_back(record);
        Expire();
    }
    Send(ended);
}

void CRestoredResults::Send(const Record& record)
{
    if (record.upload) {
        m_Server->FinishUpload(record.uid, record.resultCode, record.outcome);
    } else {
        m_Server->FinishDownload(record.uid, record.resultCode, record.outcome);
    }
}

void CRestoredResults::Expire()
{
    const auto now = std::chrono::system_clock::now();
    // A record is dropped once it is older than the keeping time, for example a record from 11
    // minutes ago with the default 10 minutes.
    m_Records.erase(
        std::remove_if(m_Records.begin(), m_Records.end(),
                       [&](const Record& record) { return now - record.at > m_Bounds.age; }),
        m_Records.end());
    // Trims by insertion order, not by time: with 1000 entries, the 1001st push drops the record
    // added first.
    while (m_Records.size() > m_Bounds.entries) {
        m_Records.pop_front();
    }
}

} // namespace DAZodOravazore
