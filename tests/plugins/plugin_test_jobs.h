/*
 * Gives tests a fake executive and a transfer job with no thread of its own, so a single plug-in
 * task can be driven and observed. RecordingExecutive ignores every command call. Under one mutex
 * it records progress notifications, finished jobs with the state each showed at that moment, and
 * package-presence questions. One condition variable wakes both WaitForNotifications and
 * WaitForFinished whenever a notification or a finish is recorded. TestTransferJob sends progress
 * to the executive's upload or download channel according to its job type. StartPluginTask sets
 * the job's pending plug-in count to one before it starts the task, and RunPluginTask then calls
 * the job's WaitForPlugins.
 */
#pragma once
// An executive that records what jobs and plug-ins report, and small jobs that drive one
// plug-in task the way the real jobs do.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "packagedownloadservice/executive/iexecutive.h"
#include "packagedownloadservice/jobs/transferjob.h"
#include "plugins/iplugin.h"

class RecordingExecutive : public DAZodOravazore::IExecutive
{
public:
    // Returned as-is by GetServers and read without the mutex, so tests fill it in before any
    // plug-in runs.
    std::vector<ServerAddress> servers;
    // IsPackagePresent answers true when everyPackagePresent is set or the uid is in this set; the
    // test writes both fields directly.
    std::set<boost::uuids::uuid> presentPackages;
    bool everyPackagePresent = false;

    // Returns a copy taken under the lock, so the caller can iterate while plug-in threads keep
    // recording.
    std::vector<TransferNotification> Notifications() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Notifications;
    }
    std::size_t NotificationCount() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Notifications.size();
    }
    // Waits until `count` notifications arrived.
    bool WaitForNotifications(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate is checked again after every wake, so spurious wakeups and notifications
        // that do not reach the count are ignored. For example, with count 3 and two recorded, it
        // waits for a third Record; it returns false if the timeout passes first.
        return m_Changed.wait_for(lock, timeout, [&] { return m_Notifications.size() >= count; });
    }
    // Raw pointers that are not owned here; they stay valid only while the test keeps those job
    // objects alive.
    std::vector<DAZodOravazore::IJob*> FinishedJobs() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Finished;
    }
    // What the job showed while it reported its end.
    std::vector<JobState> StatesAtFinish() const
    {
        // Parallel to FinishedJobs: index i holds the GetState of finished job i, read inside
        // JobFinished.
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_StatesAtFinish;
    }
    bool WaitForFinished(std::size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Same wait as WaitForNotifications, counted on finished jobs instead.
        return m_Changed.wait_for(lock, timeout, [&] { return m_Finished.size() >= count; });
    }
    std::vector<boost::uuids::uuid> PresenceQuestions() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_PresenceQuestions;
    }

    // Command calls from IExecutive do nothing; only the progress, finish, server and presence
    // calls record or answer.
    void Start(std::optional<std::wstring>) override {}
    void Stop() override {}
    void QueryPackage(const boost::uuids::uuid&) override {}
    void DownloadPackage(const boost::uuids::uuid&, const ServerAddress&,
                         const ServerAddress&) override
    {
    }
    void RefreshPackageDirectory() override {}
    void CancelDownload(const boost::uuids::uuid&) override {}
    void PauseAllDownloads() override {}
    void PauseDownload(const boost::uuids::uuid&) override {}
    void ResumeAllDownloads() override {}
    void ResumeDownload(const boost::uuids::uuid&) override {}
    void UploadPackage(const boost::uuids::uuid&, const boost::uuids::uuid&, const std::wstring&,
                       const ServerAddress&) override
    {
    }
    void CancelUpload(const boost::uuids::uuid&) override {}
    void PauseAllUploads() override {}
    void PauseUpload(const boost::uuids::uuid&) override {}
    void ResumeAllUploads() override {}
    void ResumeUpload(const boost::uuids::uuid&) override {}
    void GetStatistics(std::uint64_t&, std::uint64_t&, std::uint64_t&, std::uint64_t&, int&,
                       int&) override
    {
    }
    void GetVersion(std::wstring&) override {}
    void GetConfigurationFilePath(std::wstring&) override {}
    void ReloadConfiguration() override {}
    void JobFinished(DAZodOravazore::IJob* job) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Finished.push_back(job);
        // The state is read while the job is still reporting its end, before it can change
        // afterwards.
        m_StatesAtFinish.push_back(job->GetState());
        m_Changed.notify_all();
    }
    void DownloadProgress(const TransferNotification& notification) override
    {
        Record(notification);
    }
    void UploadProgress(const TransferNotification& notification) override { Record(notification); }
    std::vector<ServerAddress> GetServers() override { return servers; }
    bool IsPackagePresent(const boost::uuids::uuid& uid) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Every question is recorded in call order, repeats included.
        m_PresenceQuestions.push_back(uid);
        return everyPackagePresent || presentPackages.count(uid) != 0;
    }
    void GetStatus(int&, bool&) override {}

private:
    // Both progress directions share this path. notify_all wakes waiters of both kinds, because
    // one condition variable serves them all.
    void Record(const TransferNotification& notification)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Notifications.push_back(notification);
        m_Changed.notify_all();
    }

    // Mutable so the const getters can lock it.
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<TransferNotification> m_Notifications;
    std::vector<DAZodOravazore::IJob*> m_Finished;
    std::vector<JobState> m_StatesAtFinish;
    std::vector<boost::uuids::uuid> m_PresenceQuestions;
};

// A transfer job without a thread of its own: the test counts the plug-in tasks it starts and
// waits for them as the job thread would. Progress goes out under "Test package", with the
// size given.
class TestTransferJob : public DAZodOravazore::CTransferJob
{
public:
    TestTransferJob(JobType type, const boost::uuids::uuid& uid,
                    DAZodOravazore::IExecutive* executive)
        : CTransferJob(type, uid, executive)
    {
    }
    void Start() override {}
    void Stop() override {}
    void ReportProgress(TransferNotification notification) override
    {
        // Overwrites any name the plug-in set. Upload jobs report through UploadProgress; every
        // other type, Query included, reports through DownloadProgress.
        notification.m_Name = L"Test package";
        if (m_JobType == JobType::Upload) {
            m_Executive->UploadProgress(notification);
        } else {
            m_Executive->DownloadProgress(notification);
        }
    }
    // Forwards to the base class's SetPendingPlugins.
    void ExpectPlugins(std::int32_t count) { SetPendingPlugins(count); }
    // Sets the base state directly, since Start here does nothing.
    void MarkRunning() { m_State = JobState::Running; }
    std::int32_t Pending()
    {
        // Reads the base class's count under the base class's plugin mutex.
        std::lock_guard<std::mutex> lock(m_PluginMutex);
        return m_PendingPlugins;
    }
};

// Starts the task of the job's type on the plug-in, as a job does.
inline void StartPluginTask(TestTransferJob& job, DAZodOravazore::IPlugin& plugin)
{
    // The count is set before the task starts.
    job.ExpectPlugins(1);
    if (job.GetJobType() == JobType::Download) {
        plugin.StartDownload();
    } else if (job.GetJobType() == JobType::Upload) {
        plugin.StartUpload();
    } else {
        plugin.StartQuery();
    }
}

// Starts the task and waits for its end, as a job does.
inline void RunPluginTask(TestTransferJob& job, DAZodOravazore::IPlugin& plugin)
{
    StartPluginTask(job, plugin);
    job.WaitForPlugins();
}
