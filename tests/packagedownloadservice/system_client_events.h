#pragma once
// What a client library's callbacks delivered in a whole-system test, in order of arrival;
// the callbacks run on the client's receiver thread, the test waits on its own.
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/optional.hpp>
#include <boost/uuid/uuid.hpp>

#include "client/packagedownloadclient.h"
#include "tests/support/child_process.h"

// Connects once the service's queue is usable. The service reports itself running before its
// queue is made, and the queue file appears before it is laid out, so a first attempt may find
// it missing or half made; a later one must succeed in time.
inline bool ConnectWhenReady(PackageDownload::CPackageDownloadClient& client,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    return WaitUntil(
        [&] {
            try {
                client.Connect();
            } catch (const std::exception&) {
                // not usable yet: try again
            }
            return client.IsConnected();
        },
        timeout);
}

class ClientEvents
{
public:
    using Timeout = std::chrono::milliseconds;

    void AddProgress(const PackageDownload::PackageDownloadNotification& notification)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Reports.push_back(notification);
        m_Progress.emplace_back(notification.m_UID, notification.m_State);
        m_LastBytesDone = static_cast<std::uint64_t>(notification.m_Progress / 100.0 *
                                                     static_cast<double>(notification.m_Size));
        if (m_States.empty() || m_States.back() != notification.m_State) {
            m_States.push_back(notification.m_State);
        }
    }
    void AddFinished(const boost::uuids::uuid& uid, PackageDownload::DownloadResult result)
    {
        Append(m_Finished, std::make_pair(uid, result));
    }
    void AddUploadProgress(const PackageDownload::PackageUploadNotification& notification)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_UploadStates.push_back(notification.m_State);
        m_UploadReports.push_back(notification);
    }
    void AddUploadFinished(const boost::uuids::uuid& uid, PackageDownload::UploadResult result)
    {
        Append(m_UploadsFinished, std::make_pair(uid, result));
    }
    void AddPackage(const PackageDownload::ClientPackageInformation& package)
    {
        Append(m_Packages, package);
    }
    void AddStatistics(const PackageDownload::ServerStatisticsInformation& statistics)
    {
        Append(m_Statistics, statistics);
    }

    // Waits for the `count`th download result and returns it.
    boost::optional<std::pair<boost::uuids::uuid, PackageDownload::DownloadResult>>
    WaitForFinished(std::size_t count, Timeout timeout = std::chrono::seconds(15))
    {
        return WaitForEntry(m_Finished, count, timeout);
    }
    // Waits for the `count`th upload result and returns it.
    boost::optional<std::pair<boost::uuids::uuid, PackageDownload::UploadResult>>
    WaitForUploadFinished(std::size_t count, Timeout timeout = std::chrono::seconds(15))
    {
        return WaitForEntry(m_UploadsFinished, count, timeout);
    }
    // The first download result under the UUID.
    std::optional<PackageDownload::DownloadResult>
    WaitForFinishedOf(const boost::uuids::uuid& uid, Timeout timeout = std::chrono::seconds(15))
    {
        std::optional<PackageDownload::DownloadResult> result;
        WaitUntil(
            [&] {
                return Locked([&] {
                    const auto found = std::find_if(
                        m_Finished.begin(), m_Finished.end(),
                        [&uid](const auto& finished) { return finished.first == uid; });
                    if (found != m_Finished.end()) {
                        result = found->second;
                    }
                    return result.has_value();
                });
            },
            timeout);
        return result;
    }
    // How many download and upload progress reports arrived so far.
    std::size_t ReportCount() const
    {
        return Locked([&] { return m_Reports.size(); });
    }
    std::size_t UploadReportCount() const
    {
        return Locked([&] { return m_UploadReports.size(); });
    }
    // Waits for a report, from the `from`th on, that `match` accepts.
    bool WaitForReport(
        std::size_t from,
        const std::function<bool(const PackageDownload::PackageDownloadNotification&)>& match,
        Timeout timeout = std::chrono::seconds(15))
    {
        return WaitForMatch(m_Reports, from, match, timeout);
    }
    bool WaitForUploadReport(
        std::size_t from,
        const std::function<bool(const PackageDownload::PackageUploadNotification&)>& match,
        Timeout timeout = std::chrono::seconds(15))
    {
        return WaitForMatch(m_UploadReports, from, match, timeout);
    }
    // Whether a progress message with the state arrived under the UUID.
    bool HasProgress(const boost::uuids::uuid& uid, PackageDownload::DownloadState state) const
    {
        return Locked([&] {
            return std::find(m_Progress.begin(), m_Progress.end(), std::make_pair(uid, state)) !=
                   m_Progress.end();
        });
    }
    boost::optional<PackageDownload::ClientPackageInformation>
    WaitForPackage(Timeout timeout = std::chrono::seconds(15))
    {
        return WaitForLast(m_Packages, timeout);
    }
    std::size_t PackageCount() const
    {
        return Locked([&] { return m_Packages.size(); });
    }
    boost::optional<PackageDownload::ServerStatisticsInformation> WaitForStatistics()
    {
        return WaitForLast(m_Statistics, std::chrono::seconds(15));
    }
    bool HasUploadState(PackageDownload::UploadState state) const
    {
        return Locked([&] {
            return std::find(m_UploadStates.begin(), m_UploadStates.end(), state) !=
                   m_UploadStates.end();
        });
    }
    // The bytes done that the last download progress report shows (its percentage of its size).
    std::uint64_t LastBytesDone() const
    {
        return Locked([&] { return m_LastBytesDone; });
    }
    // The download states reported, repeats left out.
    std::vector<PackageDownload::DownloadState> States() const
    {
        return Locked([&] { return m_States; });
    }

private:
    template <class Read> auto Locked(Read read) const -> decltype(read())
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return read();
    }
    template <class Entry, class Value> void Append(std::vector<Entry>& entries, Value&& value)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        entries.emplace_back(std::forward<Value>(value));
    }
    // The `count`th entry of `entries` once it arrived in time.
    template <class Entry>
    boost::optional<Entry> WaitForEntry(const std::vector<Entry>& entries, std::size_t count,
                                        Timeout timeout)
    {
        if (!WaitUntil([&] { return Locked([&] { return entries.size() >= count; }); }, timeout)) {
            return boost::none;
        }
        return Locked([&] { return entries[count - 1]; });
    }

    template <class Entry>
    bool WaitForMatch(const std::vector<Entry>& entries, std::size_t from,
                      const std::function<bool(const Entry&)>& match, Timeout timeout)
    {
        return WaitUntil(
            [&] {
                return Locked([&] {
                    return entries.size() > from &&
                           std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(from),
                                       entries.end(), match);
                });
            },
            timeout);
    }

    // The last entry of `entries` once there is one.
    template <class Entry>
    boost::optional<Entry> WaitForLast(const std::vector<Entry>& entries, Timeout timeout)
    {
        if (!WaitForEntry(entries, 1, timeout)) {
            return boost::none;
        }
        return Locked([&] { return entries.back(); });
    }

    mutable std::mutex m_Mutex;
    std::vector<std::pair<boost::uuids::uuid, PackageDownload::DownloadResult>> m_Finished;
    std::vector<std::pair<boost::uuids::uuid, PackageDownload::UploadResult>> m_UploadsFinished;
    std::vector<PackageDownload::DownloadState> m_States;
    std::uint64_t m_LastBytesDone = 0;
    std::vector<std::pair<boost::uuids::uuid, PackageDownload::DownloadState>> m_Progress;
    std::vector<PackageDownload::UploadState> m_UploadStates;
    std::vector<PackageDownload::PackageDownloadNotification> m_Reports;
    std::vector<PackageDownload::PackageUploadNotification> m_UploadReports;
    std::vector<PackageDownload::ClientPackageInformation> m_Packages;
    std::vector<PackageDownload::ServerStatisticsInformation> m_Statistics;
};
