#pragma once
// The ends of transfers restored from the saved jobs file, kept for the clients that subscribe
// to every transfer later. A restored transfer has no client of its own in this run: only a
// client subscribed to every transfer hears of its end, and one that ends within moments of the
// start ends before any client could subscribe. Its result is kept (a bounded number, for a
// bounded time) and handed out when the first client subscribes to every transfer.
//
// Stands between the executive and the message-queue server, passing everything on.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

#include <boost/uuid/uuid.hpp>

#include "packagedownloadservice/communication/iservercommunication.h"

namespace DAZodOravazore {

class CRestoredResults : public IServerCommunication
{
public:
    struct Bounds
    {
        std::size_t entries = 1000;
        std::chrono::steady_clock::duration age = std::chrono::minutes(10);
    };

    explicit CRestoredResults(std::unique_ptr<IServerCommunication> server);
    CRestoredResults(std::unique_ptr<IServerCommunication> server, Bounds bounds);

    // A transfer (or the download query of one) restored under this UUID.
    void NoteRestored(const boost::uuids::uuid& uid);
    // A client subscribed to every transfer: the kept results go out, to the clients
    // subscribed to every transfer, and are kept no more.
    void SubscribedToAll();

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
    struct Result
    {
        boost::uuids::uuid uid{};
        bool upload = false;
        std::int32_t resultCode = 0;
        std::int32_t outcome = 0;
        std::chrono::steady_clock::time_point at;
    };

    void Keep(const Result& result);
    // Under m_Mutex: drops what is too old or too many.
    void Expire();

    const std::unique_ptr<IServerCommunication> m_Server;
    const Bounds m_Bounds;
    std::mutex m_Mutex;
    std::set<boost::uuids::uuid> m_Restored;
    bool m_Subscribed = false;
    std::deque<Result> m_Kept;
};

} // namespace DAZodOravazore
