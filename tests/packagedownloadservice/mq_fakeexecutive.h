/*
 * Records each request the server passes on as a Call, under a mutex. It then wakes any thread
 * blocked in WaitForCalls and runs the optional callback outside the lock. Tests read the record
 * through Calls or CallNames, reset it with ClearCalls and block on WaitForCalls until a total
 * count is reached. The version, statistics and configuration-path queries answer from public
 * fields and record themselves too. Start, Stop and the job and progress notifications do nothing,
 * and GetServers, IsPackagePresent and GetStatus give empty, false or zero. The public fields are
 * read without the mutex, so changing them while the server's listener thread runs is a data race.
 */
#pragma once
// An executive that records what the message-queue server hands it, answers the version,
// statistics and configuration-path questions with fixed values and can react to requests.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/system/conversions.h"
#include "packagedownloadservice/executive/iexecutive.h"

class FakeExecutive : public DAZodOravazore::IExecutive
{
public:
    // One recorded request: what holds the method name, uid and secondUid stay nil when the method
    // has no such argument, folder is filled only by UploadPackage, and server and deltaServer
    // only by the download and upload requests.
    struct Call
    {
        std::string what;
        boost::uuids::uuid uid{};
        boost::uuids::uuid secondUid{};
        std::wstring folder;
        ServerAddress server;
        ServerAddress deltaServer;
    };

    std::wstring version = L"Wayfarel test";
    std::wstring configurationPath = L"/etc/harrowvane/config.xml";
    // Order as GetStatistics copies them: downloaded bytes, downloaded packages, uploaded bytes,
    // uploaded packages.
    std::uint64_t counters[4] = {0, 0, 0, 0};
    int activeUploads = 0;
    int activeDownloads = 0;
    // Called on the listener thread after a request was recorded.
    void SetOnCall(std::function<void(const Call&)> onCall)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_OnCall = std::move(onCall);
    }

    // Returns a copy taken under the lock, so a test can walk it while the listener thread keeps
    // recording.
    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }
    // Names in the order they were recorded, all taken from one snapshot.
    std::vector<std::string> CallNames() const
    {
        std::vector<std::string> names;
        for (const Call& call : Calls()) {
            names.push_back(call.what);
        }
        return names;
    }
    // Does not wake waiters; after clearing, WaitForCalls counts from zero again.
    void ClearCalls()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.clear();
    }
    // count is the total recorded, not the number of new calls: with 2 recorded, WaitForCalls(3,
    // t) waits for one more. It returns true at once if the total is already reached and false if
    // the timeout passes first.
    bool WaitForCalls(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, timeout, [&] { return m_Calls.size() >= count; });
    }

    void Start(std::optional<std::wstring>) override {}
    void Stop() override {}
    void QueryPackage(const boost::uuids::uuid& uid) override { Record(Make("QueryPackage", uid)); }
    void DownloadPackage(const boost::uuids::uuid& uid, const ServerAddress& server,
                         const ServerAddress& deltaServer) override
    {
        Call call = Make("DownloadPackage", uid);
        call.server = server;
        call.deltaServer = deltaServer;
        Record(call);
    }
    void RefreshPackageDirectory() override { Record(Make("RefreshPackageDirectory")); }
    void CancelDownload(const boost::uuids::uuid& uid) override
    {
        Record(Make("CancelDownload", uid));
    }
    void PauseAllDownloads() override { Record(Make("PauseAllDownloads")); }
    void PauseDownload(const boost::uuids::uuid& uid) override
    {
        Record(Make("PauseDownload", uid));
    }
    void ResumeAllDownloads() override { Record(Make("ResumeAllDownloads")); }
    void ResumeDownload(const boost::uuids::uuid& uid) override
    {
        Record(Make("ResumeDownload", uid));
    }
    void UploadPackage(const boost::uuids::uuid& packageUid,
                       const boost::uuids::uuid& notificationUid, const std::wstring& packageFolder,
                       const ServerAddress& server) override
    {
        // Only upload requests use the second uid and the folder; the notification uid goes into
        // secondUid.
        Call call = Make("UploadPackage", packageUid, notificationUid, packageFolder);
        call.server = server;
        Record(call);
    }
    void CancelUpload(const boost::uuids::uuid& uid) override { Record(Make("CancelUpload", uid)); }
    void PauseAllUploads() override { Record(Make("PauseAllUploads")); }
    void PauseUpload(const boost::uuids::uuid& uid) override { Record(Make("PauseUpload", uid)); }
    void ResumeAllUploads() override { Record(Make("ResumeAllUploads")); }
    void ResumeUpload(const boost::uuids::uuid& uid) override { Record(Make("ResumeUpload", uid)); }
    // The out-parameters are filled before the call is recorded, so a waiter woken by this record
    // already sees the answer given.
    void GetStatistics(std::uint64_t& downloadedBytes, std::uint64_t& downloadedPackages,
                       std::uint64_t& uploadedBytes, std::uint64_t& uploadedPackages, int& uploads,
                       int& downloads) override
    {
        downloadedBytes = counters[0];
        downloadedPackages = counters[1];
        uploadedBytes = counters[2];
        uploadedPackages = counters[3];
        uploads = activeUploads;
        downloads = activeDownloads;
        Record(Make("GetStatistics"));
    }
    void GetVersion(std::wstring& text) override
    {
        text = version;
        Record(Make("GetVersion"));
    }
    void GetConfigurationFilePath(std::wstring& path) override
    {
        path = configurationPath;
        Record(Make("GetConfigurationFilePath"));
    }
    void ReloadConfiguration() override { Record(Make("ReloadConfiguration")); }
    void JobFinished(DAZodOravazore::IJob*) override {}
    void DownloadProgress(const TransferNotification&) override {}
    void UploadProgress(const TransferNotification&) override {}
    std::vector<ServerAddress> GetServers() override { return {}; }
    bool IsPackagePresent(const boost::uuids::uuid&) override { return false; }
    void GetStatus(int& jobCount, bool& messageServerStarted) override
    {
        jobCount = 0;
        messageServerStarted = false;
    }

private:
    // The defaults leave both uids nil and the folder empty for requests that carry neither.
    static Call Make(std::string what, const boost::uuids::uuid& uid = {},
                     const boost::uuids::uuid& secondUid = {}, std::wstring folder = {})
    {
        Call call;
        call.what = std::move(what);
        call.uid = uid;
        call.secondUid = secondUid;
        call.folder = std::move(folder);
        return call;
    }
    // The callback is copied under the lock and run after it is released. A callback may therefore
    // call Calls, SetOnCall or WaitForCalls without deadlocking on the non-recursive mutex, and
    // one that blocks, as HoldUntilShutDownWaits does, holds up only the listener thread. Waiters
    // are woken before the callback runs, so WaitForCalls can return while the callback is still
    // busy.
    void Record(const Call& call)
    {
        std::function<void(const Call&)> onCall;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Calls.push_back(call);
            onCall = m_OnCall;
        }
        m_Changed.notify_all();
        if (onCall) {
            onCall(call);
        }
    }

    // Mutable so the const Calls can lock it.
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Call> m_Calls;
    std::function<void(const Call&)> m_OnCall;
};
