#pragma once
// The results of ended transfers until a client has them (the finished records), and the ends
// of transfers restored from the saved jobs file, kept for the clients that subscribe to every
// transfer later.
//
// Every end a client is to hear of (not that of a base its delta follows, outcome 0) becomes a
// record before it is passed on; the record goes once the finished message is in a client's
// queue, or after the keeping time. The saved jobs file holds the records in place of the
// transfers' entries, so that a crash before the message reached a queue loses no result.
//
// A restored transfer has no client of its own in this run: only a client subscribed to every
// transfer hears of its end, and one that ends within moments of the start ends before any
// client could subscribe. Its record (and every record read from the file) is handed out when
// the first client subscribes to every transfer. That subscription and the hand-over happen in
// one step with respect to the ends: a result reaches the new subscriber either as it comes or
// in the hand-over, never both.
//
// Stands between the executive and the message-queue server, passing everything on.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/uuid.hpp>

#include "packagedownloadservice/communication/iservercommunication.h"

namespace DAZodOravazore {

class CRestoredResults : public IServerCommunication
{
public:
    struct Bounds
    {
        std::size_t entries = 1000;
        std::chrono::system_clock::duration age = std::chrono::minutes(10);
    };

    explicit CRestoredResults(std::unique_ptr<IServerCommunication> server);
    CRestoredResults(std::unique_ptr<IServerCommunication> server, Bounds bounds);

    // A transfer (or the download query of one) restored under this UUID.
    void NoteRestored(const boost::uuids::uuid& uid);
    // A client subscribes to every transfer through `subscribe`: the kept results then go out,
    // to the clients subscribed to every transfer, and are kept no more for a hand-over.
    void SubscribedToAll(const std::function<void()>& subscribe = nullptr);
    // A client's queue holds the finished message of the transfer: its record goes. True when
    // a record went.
    bool Queued(const boost::uuids::uuid& uid, bool upload);
    // Whether a record of the transfer's end is kept.
    bool HasRecord(const boost::uuids::uuid& uid, bool upload);

    // The children of the saved jobs file's root that are finished records.
    static bool IsRecordKey(const std::wstring& key);
    // Adds the records, within the keeping time, to the saved jobs file's root.
    void SaveRecords(boost::property_tree::wptree& root);
    // A record read from the saved jobs file, kept for the hand-over; false when it is damaged
    // or older than the keeping time.
    bool RestoreRecord(const boost::property_tree::wptree& entry);

    void StartUp(const std::wstring& ipcFolder) override { m_Server->StartUp(ipcFolder); }
    void ShutDown() override { m_Server->ShutDown(); }
    bool IsStarted() override { return m_Server->IsStarted(); }
    void ProvidePackageInfo(const boost::uuids::uuid& uid, const PackageInfo& info) override
    {
        m_Server->ProvidePackageInfo(uid, info);
    }
    void ProvideDownloadProgress(const boost::uuids::uuid& uid, std::int32_t state, float percent,
                                 std::uint64_t progressValue, const std::wstring& name,
                                 std::uint64_t size) override
    {
        m_Server->ProvideDownloadProgress(uid, state, percent, progressValue, name, size);
    }
    void ProvideUploadProgress(const boost::uuids::uuid& uid, std::int32_t state, float percent,
                               std::uint64_t progressValue, const std::wstring& name,
                               std::uint64_t size) override
    {
        m_Server->ProvideUploadProgress(uid, state, percent, progressValue, name, size);
    }
    void FinishDownload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                        std::int32_t outcome) override;
    void FinishUpload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                      std::int32_t outcome) override;
    void CopySubscribers(const boost::uuids::uuid& from, const boost::uuids::uuid& to) override
    {
        m_Server->CopySubscribers(from, to);
    }

private:
    struct Record
    {
        boost::uuids::uuid uid{};
        bool upload = false;
        std::int32_t resultCode = 0;
        std::int32_t outcome = 0;
        std::chrono::system_clock::time_point at;
        // Kept for the first client that subscribes to every transfer.
        bool handOver = false;
    };

    void Finish(const Record& record);
    void Send(const Record& record);
    // Under m_Mutex: drops what is too old or too many.
    void Expire();

    const std::unique_ptr<IServerCommunication> m_Server;
    const Bounds m_Bounds;
    // Held while a client subscribes to every transfer and the kept results are handed out,
    // and while a restored transfer's end is recorded and passed on before that; taken before
    // m_Mutex.
    std::mutex m_HandOverMutex;
    std::mutex m_Mutex;
    std::set<boost::uuids::uuid> m_Restored;
    bool m_Subscribed = false;
    std::deque<Record> m_Records;
};

} // namespace DAZodOravazore
