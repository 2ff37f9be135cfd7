#pragma once
// Progress to the clients at about ten messages a second per transfer. Wraps the message-queue
// server: a report that changes a transfer's state goes out at once, a report of the same
// state only once the interval since the last one sent has passed; the one held back last
// goes out before the next state change and before the transfer's finished message.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "packagedownloadservice/communication/iservercommunication.h"

namespace DAZodOravazore {

class CCoalescedProgress : public IServerCommunication
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{100};

    explicit CCoalescedProgress(std::unique_ptr<IServerCommunication> server,
                                std::function<Clock::time_point()> now = Clock::now);

    void StartUp(const std::wstring& ipcFolder) override;
    void ShutDown() override;
    bool IsStarted() override;
    void ProvidePackageInfo(const boost::uuids::uuid& uid, const PackageInfo& info) override;
    void ProvideDownloadProgress(const boost::uuids::uuid& uid, std::int32_t state, float percent,
                                 std::uint64_t progressValue, const std::wstring& name,
                                 std::uint64_t size) override;
    void ProvideUploadProgress(const boost::uuids::uuid& uid, std::int32_t state, float percent,
                               std::uint64_t progressValue, const std::wstring& name,
                               std::uint64_t size) override;
    void FinishDownload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                        std::int32_t outcome) override;
    void FinishUpload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                      std::int32_t outcome) override;
    void CopySubscribers(const boost::uuids::uuid& from, const boost::uuids::uuid& to) override;

    // Transfers with progress on record (those not finished yet).
    std::size_t TrackedTransfers() const;

private:
    struct Report
    {
        boost::uuids::uuid uid;
        bool upload;
        std::int32_t state;
        float percent;
        std::uint64_t progressValue;
        std::wstring name;
        std::uint64_t size;
    };
    struct Transfer
    {
        bool upload = false;
        std::int32_t state = 0;
        Clock::time_point sent;
        std::optional<Report> held;
    };

    void Offer(Report report);
    void Forward(const Report& report);
    // Sends what the transfer holds back and forgets the transfer.
    void FlushAndForget(const boost::uuids::uuid& uid);

    std::unique_ptr<IServerCommunication> m_Server;
    std::function<Clock::time_point()> m_Now;
    // Held while a report is sent, so that a transfer's messages leave in the order decided.
    mutable std::mutex m_Mutex;
    std::map<boost::uuids::uuid, Transfer> m_Transfers;
};

} // namespace DAZodOravazore
