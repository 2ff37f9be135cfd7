#pragma once
// Test parts for the executive's requests and completions: a message-queue server that
// records what the executive sends, transfer jobs whose run the test ends, and an executive
// over the real map package directory.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/mappackage/mapdirectory.h"
#include "common/zip/ziparchive.h"
#include "packagedownloadservice/jobs/transferjob.h"
#include "tests/common/maploading_packages.h"
#include "tests/packagedownloadservice/executive_environment.h"
#include "tests/packagedownloadservice/executive_fakes.h"

// One message the executive sent, as text: "info <uid>", "finish <uid> <code> <outcome>",
// "upload <uid> <code> <outcome>", "progress <uid> <state>", "uprogress <uid> <state>",
// "copy <from> <to>".
class SentMessagesServer : public DAZodOravazore::IServerCommunication
{
public:
    void StartUp(const std::wstring&) override { m_Started = true; }
    void ShutDown() override { m_Started = false; }
    bool IsStarted() override { return m_Started; }
    void ProvidePackageInfo(const boost::uuids::uuid& uid, const PackageInfo& info) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Infos.push_back(info);
        Add("info " + Text(uid));
    }
    void ProvideDownloadProgress(const boost::uuids::uuid& uid, std::int32_t state, float,
                                 std::uint64_t, const std::wstring&, std::uint64_t) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Add("progress " + Text(uid) + " " + std::to_string(state));
    }
    void ProvideUploadProgress(const boost::uuids::uuid& uid, std::int32_t state, float,
                               std::uint64_t, const std::wstring&, std::uint64_t) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Add("uprogress " + Text(uid) + " " + std::to_string(state));
    }
    void FinishDownload(const boost::uuids::uuid& uid, std::int32_t code,
                        std::int32_t outcome) override
    {
        const std::string message =
            "finish " + Text(uid) + " " + std::to_string(code) + " " + std::to_string(outcome);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            Add(message);
        }
        if (afterFinish) {
            afterFinish(message);
        }
    }
    void FinishUpload(const boost::uuids::uuid& uid, std::int32_t code,
                      std::int32_t outcome) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Add("upload " + Text(uid) + " " + std::to_string(code) + " " + std::to_string(outcome));
    }
    void CopySubscribers(const boost::uuids::uuid& from, const boost::uuids::uuid& to) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Add("copy " + Text(from) + " " + Text(to));
    }

    std::vector<std::string> Messages() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Messages;
    }
    std::vector<PackageInfo> Infos() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Infos;
    }
    // Waits until `count` messages arrived.
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit) const
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Arrived.wait_for(lock, limit, [&] { return m_Messages.size() >= count; });
    }
    // Waits until `message` arrived.
    bool WaitForMessage(const std::string& message, std::chrono::milliseconds limit) const
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Arrived.wait_for(lock, limit, [&] {
            return std::find(m_Messages.begin(), m_Messages.end(), message) != m_Messages.end();
        });
    }
    static std::string Text(const boost::uuids::uuid& uid) { return boost::uuids::to_string(uid); }

    // Runs on the executive's thread after a finished message was recorded, with no lock of
    // the recorder held; set before the job whose end leads to the message is let go.
    std::function<void(const std::string& message)> afterFinish;

private:
    void Add(std::string message)
    {
        m_Messages.push_back(std::move(message));
        m_Arrived.notify_all();
    }

    mutable std::mutex m_Mutex;
    mutable std::condition_variable m_Arrived;
    std::vector<std::string> m_Messages;
    std::vector<PackageInfo> m_Infos;
    std::atomic<bool> m_Started{false};
};

// A download or upload whose transfer runs until the test ends it.
class SteeredTransferJob : public DAZodOravazore::CTransferJob
{
public:
    SteeredTransferJob(JobType type, const boost::uuids::uuid& uid,
                       DAZodOravazore::IExecutive* executive)
        : CTransferJob(type, uid, executive)
    {
    }
    ~SteeredTransferJob() override { Stop(); }
    void Start() override
    {
        m_State = JobState::Running;
        m_Thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_RunMutex);
            m_Ended.wait(lock, [this] { return m_End; });
        });
    }
    void Stop() override
    {
        End();
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }
    void ReportProgress(TransferNotification) override {}
    void End()
    {
        {
            std::lock_guard<std::mutex> lock(m_RunMutex);
            m_End = true;
        }
        m_Ended.notify_all();
    }
    bool Interrupted() const { return IsInterrupted(); }
    bool PauseRequested() const { return IsPauseRequested(); }

private:
    std::thread m_Thread;
    std::mutex m_RunMutex;
    std::condition_variable m_Ended;
    bool m_End = false;
};

// An executive over the scratch installation with the real map package directory, the
// recording server and the given job factory.
struct ExecutiveWithRecorder
{
    explicit ExecutiveWithRecorder(
        std::function<std::unique_ptr<IJobFactory>(DAZodOravazore::IExecutive*)> factory = {},
        std::chrono::milliseconds completionWait = std::chrono::seconds(10),
        DAZodOravazore::ArchiveSync archiveSync = {})
    {
        ExecutiveParts parts = fakes.Make(completionWait);
        parts.archiveSync = std::move(archiveSync);
        parts.serverCommunication = [this](DAZodOravazore::IExecutive*) {
            auto made = std::make_unique<SentMessagesServer>();
            server = made.get();
            return made;
        };
        parts.mapDirectory = [] { return CreateMapDirectory(); };
        if (factory) {
            parts.jobFactory = std::move(factory);
        }
        executive = std::make_unique<DAZodOravazore::CExecutive>(std::move(parts));
    }
    ~ExecutiveWithRecorder()
    {
        RunBounded("Stop", std::chrono::seconds(20), [this] { executive->Stop(); });
    }
    void Start() { executive->Start(env.ConfigFolder()); }
    // Packs a package written into the scratch folder as "<uid>.zip" in the temporary folder, as
    // a download leaves it.
    boost::filesystem::path MakeArchive(const TestPackage& package)
    {
        const boost::filesystem::path source =
            env.Path("source") + "/" + boost::uuids::to_string(package.uid);
        WriteTestPackage(source, package);
        std::vector<boost::filesystem::path> files;
        for (boost::filesystem::recursive_directory_iterator it(source), end; it != end; ++it) {
            if (boost::filesystem::is_regular_file(it->path())) {
                files.push_back(it->path());
            }
        }
        const boost::filesystem::path archive =
            env.Path("temp") + "/" + boost::uuids::to_string(package.uid) + ".zip";
        ZipArchive::Compress(archive, files, source);
        return archive;
    }

    ExecutiveEnvironment env;
    FakeParts fakes;
    SentMessagesServer* server = nullptr;
    std::unique_ptr<DAZodOravazore::CExecutive> executive;
};
