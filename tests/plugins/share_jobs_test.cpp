// The share plug-in under the real transfer jobs: a package uploaded to a share is found and
// downloaded again, and a download saved while it copies resumes from its saved entry.
#include <functional>

#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/jobs/downloadjob.h"
#include "packagedownloadservice/jobs/uploadjob.h"
#include "platform/copy_with_progress.h"
#include "plugins/pluginfactory.h"
#include "tests/plugins/share_test_support.h"

using namespace DAZodOravazore;
using namespace sharetest;
using namespace std::chrono_literals;

namespace {

// Lets a test act on download progress (on the plug-in thread) and look at a job when it
// reports its end, before the job cleans up.
class HookedExecutive : public RecordingExecutive
{
public:
    std::function<void(const TransferNotification&)> onDownloadProgress;
    std::function<void(IJob*)> onFinished;

    // Records first, then runs the hook on the plug-in thread.
    void DownloadProgress(const TransferNotification& notification) override
    {
        RecordingExecutive::DownloadProgress(notification);
        if (onDownloadProgress) {
            onDownloadProgress(notification);
        }
    }
    // The hook runs before the base class records the finish, so WaitForFinished returns only
    // after the hook has read the job.
    void JobFinished(IJob* job) override
    {
        if (onFinished) {
            onFinished(job);
        }
        RecordingExecutive::JobFinished(job);
    }
};

struct ShareJobs : ShareFixture
{
    HookedExecutive jobs;
    // Filled by CaptureDownloads.
    std::string downloaded; // the local archive when the download job reported its end

    // Runs the job to its end.
    void RunJob(IJob& job)
    {
        // One executive serves every job in a test, so the wait is for one finish more than were
        // already recorded.
        const std::size_t finished = jobs.FinishedJobs().size();
        job.Start();
        ASSERT_TRUE(jobs.WaitForFinished(finished + 1, 20s));
        job.Stop();
    }

    void CaptureDownloads()
    {
        jobs.onFinished = [this](IJob* job) {
            if (auto* download = dynamic_cast<CDownloadJob*>(job)) {
                // The file is read here because the download job later removes its archive.
                downloaded = ReadFile(download->GetLocalFile());
            }
        };
    }
};

} // namespace

TEST_F(ShareJobs, UploadedPackageIsFoundAndDownloaded)
{
    // The uid is replaced with the package document's fixed uid, so PackageFolder names the folder
    // under that uid.
    uid = boost::uuids::string_generator()(std::string(deploytest::PACKAGE_UID));
    const fs::path package = scratch.path() / "My.Map";
    WriteFile(package / "terrain.ter", "ter");
    WriteFile(package / "height.lnt", "hgt!");
    deploytest::WriteMetadata(package, deploytest::PackageDocument());
    fs::create_directories(ShareFolder());

    CUploadJob upload(uid, &jobs);
    upload.SetServer(Server());
    upload.SetPackageFolder(package.wstring());
    upload.SetTemporaryFolder((TemporaryFolder() / "upload").wstring());
    upload.SetNotificationUID(boost::uuids::random_generator()());
    RunJob(upload);
    EXPECT_EQ(upload.GetResult(), JobResult::Success);
    EXPECT_EQ(upload.GetResultCode(), 0);
    EXPECT_EQ(ReadFile(PackageFolder() / "metadata.mrf"), ReadFile(package / "metadata.mrf"));
    const std::string archive = ReadFile(PackageFolder() / "archive.zip");
    ASSERT_FALSE(archive.empty());

    TestTransferJob query(JobType::Query, uid, &jobs);
    Prepare(query);
    const auto plugin = CreateQueryPlugin(&query, Server());
    ASSERT_NE(plugin, nullptr);
    Run(query, *plugin);
    ASSERT_EQ(plugin->GetState(), PluginState::Succeeded);
    EXPECT_EQ(plugin->GetPackageInfo().baseName, L"My.Map");
    // The query reports the uploaded archive's size as the download size.
    EXPECT_EQ(plugin->GetPackageInfo().baseDownloadSize, archive.size());

    CDownloadJob download(uid, &jobs);
    download.SetServer(Server());
    Prepare(download);
    CaptureDownloads();
    RunJob(download);
    EXPECT_EQ(download.GetResult(), JobResult::Success);
    EXPECT_EQ(download.GetResultCode(), 0);
    EXPECT_EQ(downloaded, archive);
    EXPECT_EQ(TemporaryFiles(), 1u); // the upload's folder; the job removed its archive
}

TEST_F(ShareJobs, DownloadSavedWhileCopyingResumesFromItsEntry)
{
    // Four full chunks plus 100 bytes, so the copy is still running when progress reaches 25 %.
    PublishPackage(hv::platform::kCopyChunkSize * 4 + 100);
    boost::property_tree::wptree entry;
    std::wstring localFile;
    {
        CDownloadJob download(uid, &jobs);
        download.SetServer(Server());
        Prepare(download);
        jobs.onDownloadProgress = [&download](const TransferNotification& notification) {
            if (notification.m_State == kDownloading && notification.m_Progress >= 25.0f) {
                download.SetPauseRequest(true);
            }
        };
        download.Start();
        ASSERT_TRUE(WaitForState(jobs, kPaused));
        ASSERT_TRUE(download.RequestSave());
        // This is the first finish in this test.
        ASSERT_TRUE(jobs.WaitForFinished(1, 10s));
        download.Stop();
        // Cleared while the download still exists, since the hook holds it by reference.
        jobs.onDownloadProgress = nullptr;
        // A saved job ends as Persisted.
        ASSERT_EQ(download.GetResult(), JobResult::Persisted);
        download.SaveEntry(entry);
        localFile = download.GetLocalFile();
    }
    // The saved job keeps its partial archive.
    ASSERT_TRUE(fs::exists(localFile));
    EXPECT_LT(fs::file_size(localFile), fs::file_size(PackageFolder() / "archive.zip"));

    // Built from the saved entry, so it resumes into the same local file.
    CDownloadJob resumed(entry, &jobs);
    Prepare(resumed);
    CaptureDownloads();
    RunJob(resumed);
    EXPECT_EQ(resumed.GetResult(), JobResult::Success);
    EXPECT_EQ(resumed.GetLocalFile(), localFile);
    EXPECT_EQ(downloaded, ReadFile(PackageFolder() / "archive.zip"));
    // After success the job removes its local archive; the contents are compared through the copy
    // captured at its end.
    EXPECT_FALSE(fs::exists(localFile));
}
