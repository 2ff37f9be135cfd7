#pragma once
// Helpers of the client tests: a client whose callbacks record every reply, the service's
// queue read in this process, raw replies put on the client's queue, and the fake service
// as a separate process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include "client/clientqueues.h"
#include "client/packagedownloadclient.h"
#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"
#include "tests/support/service_send.h"

namespace clienttest {

namespace wire = DAZodOravazore;
using namespace PackageDownload;
using Bytes = std::vector<unsigned char>;

// Polls `done` until it holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Everything the eight callbacks received, in order of arrival.
class ClientEvents
{
public:
    std::vector<PackageDownloadNotification> downloadProgress;
    std::vector<PackageUploadNotification> uploadProgress;
    std::vector<ClientPackageInformation> packages;
    std::vector<std::pair<boost::uuids::uuid, DownloadResult>> downloadsFinished;
    std::vector<std::pair<boost::uuids::uuid, UploadResult>> uploadsFinished;
    std::vector<ServerStatisticsInformation> statistics;
    std::vector<ServerConfigInformation> configs;
    std::vector<ServerVersionInformation> versions;
    std::vector<std::string> order; // callback names

    // Runs before a callback records (on the receiver thread), e.g. to block or throw.
    void SetBefore(std::function<void(const std::string&)> before)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Before = std::move(before);
    }

    std::unique_ptr<CPackageDownloadClient> MakeClient()
    {
        return std::make_unique<CPackageDownloadClient>(
            [this](PackageDownloadNotification n) { Add("downloadProgress", downloadProgress, n); },
            [this](boost::uuids::uuid u, DownloadResult r) {
                Add("downloadFinished", downloadsFinished, std::make_pair(u, r));
            },
            [this](PackageUploadNotification n) { Add("uploadProgress", uploadProgress, n); },
            [this](boost::uuids::uuid u, UploadResult r) {
                Add("uploadFinished", uploadsFinished, std::make_pair(u, r));
            },
            [this](ClientPackageInformation p) { Add("package", packages, p); },
            [this](ServerStatisticsInformation s) { Add("statistics", statistics, s); },
            [this](ServerConfigInformation c) { Add("config", configs, c); },
            [this](ServerVersionInformation v) { Add("version", versions, v); });
    }

    // A copy taken under the lock: a later reply's callback may run meanwhile.
    std::vector<ClientPackageInformation> Packages() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return packages;
    }

    std::size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return order.size();
    }
    bool WaitForCount(std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        return WaitUntil([&] { return Count() >= count; }, timeout);
    }
    std::vector<std::string> Order() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return order;
    }
    // True once a statistics reply with this downloaded-bytes counter has arrived.
    bool HasStatistics(std::uint64_t downloadedBytes) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return std::any_of(statistics.begin(), statistics.end(),
                           [&](const auto& s) { return s.m_DownloadedBytes == downloadedBytes; });
    }
    std::size_t CountOf(const std::string& name) const
    {
        const auto names = Order();
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
    }

private:
    template <class List, class Item> void Add(const char* name, List& list, const Item& item)
    {
        std::function<void(const std::string&)> before;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            before = m_Before;
        }
        if (before) {
            before(name);
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        list.push_back(item);
        order.push_back(name);
    }

    mutable std::mutex m_Mutex;
    std::function<void(const std::string&)> m_Before;
};

// The service's queue, created and read by the test itself.
class ServiceQueue
{
public:
    ServiceQueue()
    {
        hv::platform::RemoveQueue(wire::kServerQueueName);
        m_Queue = hv::platform::CreateQueue(wire::kServerQueueName, wire::kServerQueueMessages,
                                            wire::kServerQueueMessageSize);
    }
    ~ServiceQueue() { Remove(); }
    ServiceQueue(const ServiceQueue&) = delete;
    ServiceQueue& operator=(const ServiceQueue&) = delete;

    void Remove()
    {
        m_Queue.reset();
        hv::platform::RemoveQueue(wire::kServerQueueName);
    }

    // The next request, or none within the time.
    boost::optional<Bytes> Next(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        Bytes buffer(wire::kServerQueueMessageSize);
        std::size_t received = 0;
        unsigned int priority = 0;
        const auto deadline = boost::posix_time::microsec_clock::universal_time() +
                              boost::posix_time::milliseconds(timeout.count());
        if (!m_Queue->timed_receive(buffer.data(), buffer.size(), received, priority, deadline)) {
            return boost::none;
        }
        buffer.resize(received);
        return buffer;
    }
    std::size_t Pending() const { return m_Queue->get_num_msg(); }
    hv::platform::MessageQueue& Queue() { return *m_Queue; }

private:
    std::unique_ptr<hv::platform::MessageQueue> m_Queue;
};

// The reply queue that the client made last in this process.
inline std::string ReplyQueueName()
{
    return PackageDownload::detail::LastReplyQueueName();
}

// Puts raw bytes on this process's reply queue the way the service does; waits while the
// queue is full.
inline void SendReply(const void* bytes, std::size_t size, unsigned int priority)
{
    std::string reason;
    ASSERT_TRUE(SendAsTheService(ReplyQueueName(), bytes, size, priority,
                                 std::chrono::steady_clock::now() + std::chrono::seconds(60),
                                 reason))
        << reason;
}

template <class Record>
void SendReply(const Record& record, unsigned int priority = wire::kAnswerPriority)
{
    SendReply(&record, sizeof(record), priority);
}

// A service program (the fake one or the real one) running while the object lives.
class ServiceProcess
{
public:
    ServiceProcess(const std::vector<std::string>& arguments,
                   const std::vector<std::pair<std::string, std::string>>& environment = {})
    {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        m_Pid = ::fork();
        if (m_Pid == 0) {
            for (const auto& variable : environment) {
                ::setenv(variable.first.c_str(), variable.second.c_str(), 1);
            }
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~ServiceProcess() { Stop(); }
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Waits until the service's queue can be opened.
    bool WaitReady(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const
    {
        return WaitUntil(
            [] {
                try {
                    hv::platform::OpenQueue(wire::kServerQueueName, wire::kServerQueueMessages,
                                            wire::kServerQueueMessageSize);
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            },
            timeout);
    }

    // Stops the service the way the service manager does; returns its wait status.
    int Stop()
    {
        int status = -1;
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            ::waitpid(m_Pid, &status, 0);
            m_Pid = -1;
        }
        return status;
    }

private:
    pid_t m_Pid = -1;
};

// The fake service: owns the service queue of `ipcFolder`, logs every request to
// `requestLog` and answers the version, statistics, configuration-path and package queries.
inline std::unique_ptr<ServiceProcess> StartFakeService(const std::string& ipcFolder,
                                                        const std::string& requestLog)
{
    return std::make_unique<ServiceProcess>(std::vector<std::string>{
        std::string(HV_BINARY_DIR) + "/tests/client_fake_service", ipcFolder, requestLog});
}

// Connects to a freshly started service, stops it, sees a request fail with code 7 and the
// client disconnected, starts it again and reconnects: the new version reply arrives.
// Returns the running service.
inline std::unique_ptr<ServiceProcess>
CheckReconnectAfterRestart(CPackageDownloadClient& client, const ClientEvents& events,
                           const std::function<std::unique_ptr<ServiceProcess>()>& start)
{
    auto service = start();
    client.Connect();
    EXPECT_TRUE(events.WaitForCount(1));
    service->Stop();
    try {
        client.QueryServerStats();
        ADD_FAILURE() << "no exception";
    } catch (const CPackageDownloadLocalCommunicationError& e) {
        EXPECT_EQ(e.GetErrorCode(), 7);
    }
    EXPECT_FALSE(client.IsConnected());

    service = start();
    client.Connect();
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(events.WaitForCount(2));
    EXPECT_EQ(events.CountOf("version"), 2u);
    return service;
}

} // namespace clienttest
