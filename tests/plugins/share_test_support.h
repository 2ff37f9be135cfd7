#pragma once
// A scratch share root with package folders in it, and download and upload jobs that give the
// share plug-in what the real jobs give it.
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "plugins/pluginjobfields.h"
#include "tests/packagedownloadservice/deployment_testpackage.h"
#include "tests/platform/registry_sandbox.h"
#include "tests/plugins/plugin_test_jobs.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/scratch_folder.h"

namespace sharetest {

namespace fs = boost::filesystem;

// Download progress states.
constexpr std::int32_t kQuerying = 1;
constexpr std::int32_t kAllocating = 2;
constexpr std::int32_t kDownloading = 3;
constexpr std::int32_t kPaused = 4;

// Waits until the executive has recorded a notification with `state`.
inline bool WaitForState(const RecordingExecutive& executive, std::int32_t state)
{
    return WaitUntil(
        [&] {
            for (const TransferNotification& notification : executive.Notifications()) {
                if (notification.m_State == state) {
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(10));
}

inline std::string Pattern(std::size_t size, char seed)
{
    std::string bytes(size, '\0');
    for (std::size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<char>(seed + index * 13 + index / 5000);
    }
    return bytes;
}

inline void WriteFile(const fs::path& file, const std::string& bytes)
{
    WriteFileText(file, bytes);
}

inline std::string ReadFile(const fs::path& file)
{
    return ReadFileText(file);
}

inline std::string UidText(const boost::uuids::uuid& uid)
{
    return boost::uuids::to_string(uid);
}

// A download job with a local file and a resumed flag. `onProgress` runs on the plug-in
// thread for every notification, before it is recorded.
class ShareDownloadJob : public TestTransferJob, public DAZodOravazore::IDownloadJobFields
{
public:
    ShareDownloadJob(const boost::uuids::uuid& uid, DAZodOravazore::IExecutive* executive,
                     bool resumed = false)
        : TestTransferJob(JobType::Download, uid, executive), m_Resumed(resumed)
    {
        MarkRunning();
    }
    bool IsResumed() const override { return m_Resumed; }
    std::wstring GetLocalFile() const override
    {
        std::lock_guard<std::mutex> lock(m_FileMutex);
        return m_LocalFile;
    }
    void SetLocalFile(const std::wstring& file) override
    {
        std::lock_guard<std::mutex> lock(m_FileMutex);
        m_LocalFile = file;
    }
    void ReportProgress(TransferNotification notification) override
    {
        if (onProgress) {
            onProgress(notification);
        }
        TestTransferJob::ReportProgress(notification);
    }

    std::function<void(const TransferNotification&)> onProgress;

private:
    bool m_Resumed;
    mutable std::mutex m_FileMutex;
    std::wstring m_LocalFile;
};

class ShareUploadJob : public TestTransferJob, public DAZodOravazore::IUploadJobFields
{
public:
    ShareUploadJob(const boost::uuids::uuid& uid, DAZodOravazore::IExecutive* executive,
                   std::wstring deployed, bool resumed = false)
        : TestTransferJob(JobType::Upload, uid, executive), m_Deployed(std::move(deployed)),
          m_Resumed(resumed)
    {
    }
    bool IsResumed() const override { return m_Resumed; }
    std::wstring GetTemporaryPackageLocation() const override { return m_Deployed; }

private:
    std::wstring m_Deployed;
    bool m_Resumed;
};

// HV_SHARE_ROOT at a scratch folder; the share \\server\maps\ is its folder "server/maps".
// A temporary folder for the jobs sits beside it.
struct ShareFixture : ::testing::Test
{
    ScratchFolder scratch;
    ScopedEnvironment environment{"HV_SHARE_ROOT", (scratch.path() / "root").string()};
    RecordingExecutive executive;
    boost::uuids::uuid uid = boost::uuids::random_generator()();
    const std::wstring share = L"\\\\server\\maps\\";

    ShareFixture() { fs::create_directories(TemporaryFolder()); }

    fs::path ShareFolder() const { return scratch.path() / "root/server/maps"; }
    fs::path PackageFolder() const { return ShareFolder() / UidText(uid); }
    fs::path TemporaryFolder() const { return scratch.path() / "temp"; }
    ServerAddress Server() const { return ServerAddress{share, {}}; }

    // The package's metadata (base package unless `baseUid` is given) and an archive.
    void PublishPackage(std::size_t archiveSize, const std::string& baseUid = {})
    {
        deploytest::PackageDocument document;
        document.uid = UidText(uid);
        if (!baseUid.empty()) {
            document.baseUid = baseUid;
        }
        deploytest::WriteMetadata(PackageFolder(), document);
        WriteFile(PackageFolder() / "archive.zip", Pattern(archiveSize, 'z'));
    }

    template <typename Job> void Prepare(Job& job)
    {
        job.SetTemporaryFolder(TemporaryFolder().wstring());
    }

    // Files left in the temporary folder.
    std::size_t TemporaryFiles() const
    {
        std::size_t count = 0;
        for (fs::directory_iterator it(TemporaryFolder()), end; it != end; ++it) {
            ++count;
        }
        return count;
    }

    // Starts the job type's task and waits for its end as a job does.
    static void Run(TestTransferJob& job, DAZodOravazore::IPlugin& plugin)
    {
        RunPluginTask(job, plugin);
    }
};

} // namespace sharetest
