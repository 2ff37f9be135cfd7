// The upload job: deployment into its own temporary folder, the plug-in's end as result
// codes, progress under the notification UUID, save and restore, and the clean-up.
#include <chrono>
#include <functional>

#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/string_generator.hpp>

#include "common/system/conversions.h"
#include "packagedownloadservice/jobs/uploadjob.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "tests/packagedownloadservice/deployment_testpackage.h"
#include "tests/packagedownloadservice/jobs_transfer_support.h"
#include "tests/support/child_process.h"

using namespace DAZodOravazore;
namespace fs = boost::filesystem;

namespace {

const boost::uuids::uuid PACKAGE = boost::uuids::string_generator()(deploytest::PACKAGE_UID);

// Each test gets a package folder of two data files plus metadata, and an empty jobs folder, both
// inside the fixture's scratch folder, so every file a job leaves behind can be seen and goes away
// with the fixture.
struct UploadJobTest : TransferJobFixture
{
    fs::path package = temp.path() / "My.Map";
    fs::path jobsFolder = temp.path() / "jobs";
    // A random UUID different from the package's, so a progress report carrying it can only have
    // taken it from SetNotificationUID.
    boost::uuids::uuid notification = boost::uuids::random_generator()();

    // The metadata is written after the data files. The jobs folder must exist because
    // FilesInJobsFolder iterates it, and a Boost directory_iterator on a missing folder throws.
    UploadJobTest()
    {
        for (const char* file : {"terrain.ter", "height.lnt"}) {
            ziptest::WriteBytes(package / file, std::string(file) + " data");
        }
        deploytest::WriteMetadata(package, deploytest::PackageDocument{});
        fs::create_directories(jobsFolder);
    }

    // Sets everything before Start. The factory's temporary folder is replaced by jobsFolder, and
    // the job makes its own folder directly inside it, as the parent_path check below shows. A nil
    // packageUid leaves the UID to be taken from the deployed metadata.
    std::unique_ptr<CUploadJob> MakeUpload(const boost::uuids::uuid& packageUid)
    {
        auto job = Make<CUploadJob>(JobType::Upload, packageUid);
        job->SetTemporaryFolder(jobsFolder.wstring());
        job->SetNotificationUID(notification);
        job->SetServer(DummyServer());
        job->SetPackageFolder(package.wstring());
        return job;
    }

    // Counts only the direct entries of jobsFolder; 0 means every deploy folder a job made there
    // was removed.
    std::size_t FilesInJobsFolder() const
    {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(jobsFolder), fs::directory_iterator()));
    }

    // Starts the job and asks it to stop for saving once its transfer runs.
    void RunUntilSaved(CUploadJob& job)
    {
        // Raising the second delay from 1 ms to 20 ms keeps the transfer running long enough for
        // RequestSave to reach it. The fast value is restored before the result is checked, so
        // later runs in the same test stay fast.
        DAZodOravazore::CDummyNetworkPlugin::SetDelays(std::chrono::milliseconds(5),
                                                       std::chrono::milliseconds(20));
        StartTransfer(job);
        ASSERT_TRUE(job.RequestSave());
        job.Stop();
        DAZodOravazore::CDummyNetworkPlugin::SetDelays(std::chrono::milliseconds(5),
                                                       std::chrono::milliseconds(1));
        // Persisted, not Success, shows that the stop ended the transfer part-way and left it for
        // a later restore.
        ASSERT_EQ(job.GetResult(), JobResult::Persisted);
    }
};

} // namespace

TEST_F(UploadJobTest, NewJobStartsWithOtherFailureAndNoRequests)
{
    // Before any Start the job reports code 9 and no request flags, with a maximum upload speed of
    // 0.
    auto job = MakeUpload(PACKAGE);
    EXPECT_EQ(job->GetJobType(), JobType::Upload);
    EXPECT_EQ(job->GetResultCode(), 9);
    EXPECT_FALSE(job->IsInterrupted() || job->IsPauseRequested() || job->IsStopRequested() ||
                 job->IsResumed());
    EXPECT_EQ(job->GetMaxUploadSpeed(), 0u);
}

TEST_F(UploadJobTest, UploadWithoutPackageUidTakesTheDeployedOneAndRemovesItsFolder)
{
    // With a nil UID the deployment supplies PACKAGE. The temporary package location's last
    // component is that UID's text, and the job's temporary folder sits directly in jobsFolder.
    auto job = MakeUpload(boost::uuids::uuid{});
    Run(*job);
    EXPECT_EQ(job->GetResult(), JobResult::Success);
    EXPECT_EQ(job->GetResultCode(), 0);
    EXPECT_EQ(job->GetUID(), PACKAGE);
    EXPECT_EQ(job->GetPackageInfo().uidBase, PACKAGE);
    EXPECT_EQ(fs::path(job->GetTemporaryPackageLocation()).filename(), deploytest::PACKAGE_UID);
    EXPECT_EQ(fs::path(job->GetTemporaryFolder()).parent_path(), jobsFolder);
    // Once Run has stopped the job, the jobs folder is empty again: its deploy folder went with
    // it.
    EXPECT_EQ(FilesInJobsFolder(), 0u);
    EXPECT_TRUE(log->Contains("Deploying package to temporary folder '", "[J ]"));

    const auto notifications = executive.Notifications();
    // At least 202 reports are required. The first is checked on its own, so the loop below starts
    // at index 1.
    ASSERT_GE(notifications.size(), 202u);
    // Deploying goes out before the package's name is known.
    EXPECT_EQ(notifications.front().m_State, 1);
    EXPECT_EQ(notifications.front().m_Name, L"");
    for (std::size_t index = 1; index < notifications.size(); ++index) {
        EXPECT_EQ(notifications[index].m_UID, notification);
        EXPECT_EQ(notifications[index].m_Name, L"My.Map");
    }
}

TEST_F(UploadJobTest, DeploymentFailuresEndWithTheirResultCodesAndLeaveNothingBehind)
{
    const boost::uuids::uuid other = boost::uuids::random_generator()();
    // Every case but the last spoils one part of the package. The last spoils nothing and hands
    // the job a random UID other than the one in the metadata, which ends with code 6 and the
    // mismatch message.
    const struct
    {
        const char* label;
        std::function<void()> spoil;
        boost::uuids::uuid uid;
        int code;
        std::string message;
    } cases[] = {
        {"unpublished",
         [&] {
             deploytest::PackageDocument document;
             // A metadata document whose checksum is "0", the case labelled unpublished.
             document.checksum = "0";
             deploytest::WriteMetadata(package, document);
         },
         PACKAGE, 10, "Error trying to deploy package: 1"},
        {"no metadata", [&] { fs::remove(package / "metadata.mrf"); }, PACKAGE, 6,
         "Error trying to deploy package: 2"},
        {"unreadable metadata", [&] { ziptest::WriteBytes(package / "metadata.mrf", "garbage"); },
         PACKAGE, 6, "Error trying to deploy package: 3"},
        {"archive not written", [&] { fs::remove(package / "height.lnt"); }, PACKAGE, 11,
         "Error trying to deploy package: 4"},
        {"other package", [] {}, other, 6, "Mismatching package UIDs!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The metadata and height.lnt are rewritten first because the previous case may have
        // replaced or removed one of them; no case touches terrain.ter.
        deploytest::WriteMetadata(package, deploytest::PackageDocument{});
        ziptest::WriteBytes(package / "height.lnt", "height.lnt data");
        c.spoil();
        // Cleared so that Contains sees only this case's messages and cannot match one left by an
        // earlier case.
        log.log().Clear();
        auto job = MakeUpload(c.uid);
        Run(*job);
        EXPECT_EQ(job->GetResult(), JobResult::Failure);
        EXPECT_EQ(job->GetResultCode(), c.code);
        EXPECT_TRUE(
            log->Contains("Excepting trying to deploy package: '" + c.message + "'", "[J ]"));
        EXPECT_EQ(FilesInJobsFolder(), 0u);
    }
}

TEST_F(UploadJobTest, DeployFolderThatCannotBeMadeFailsTheJobAndRemovesNothing)
{
    auto job = MakeUpload(PACKAGE);
    // A regular file stands where the job's folder would be made, so creating it fails. The file
    // still being there afterwards shows that the failed job's clean-up left the given path alone.
    const fs::path blocked = jobsFolder / "file";
    ziptest::WriteBytes(blocked, "in the way");
    job->SetTemporaryFolder(blocked.wstring());
    Run(*job);
    EXPECT_EQ(job->GetResult(), JobResult::Failure);
    EXPECT_EQ(job->GetResultCode(), 6);
    EXPECT_TRUE(log->Contains("Excepting trying to deploy package: '", "[J ]"));
    EXPECT_TRUE(fs::is_regular_file(blocked));
}

TEST_F(UploadJobTest, CancelEndsWithCancelled)
{
    DAZodOravazore::CDummyNetworkPlugin::SetDelays(std::chrono::milliseconds(5),
                                                   std::chrono::milliseconds(20));
    auto job = MakeUpload(PACKAGE);
    StartTransfer(*job);
    // StartTransfer returned after three progress reports, so the cancel reaches a transfer that
    // is under way, and the job ends with code 4.
    job->RequestCancel();
    // Each test has a fresh fixture with no finished jobs yet, so 1 is the first finish. The
    // delays raised above are reset by the fixture's destructor.
    ASSERT_TRUE(executive.WaitForFinished(1, std::chrono::seconds(10)));
    job->Stop();
    EXPECT_EQ(job->GetResultCode(), 4);
    EXPECT_EQ(FilesInJobsFolder(), 0u);
}

TEST_F(UploadJobTest, FailureReasonsMapToResultCodes)
{
    // Every reason a plug-in can give has its own code; only a value outside them has none.
    const std::pair<int, int> codes[] = {{0, 9}, {1, 5}, {2, 5}, {3, 4}, {4, 9}, {5, 1},
                                         {6, 7}, {7, 2}, {8, 3}, {9, 5}, {10, 9}};
    // For example, reason 5 must give code 1 and reason 7 code 2; several reasons share code 5 or
    // code 9.
    for (const auto& [reason, code] : codes) {
        EXPECT_EQ(UploadResultCodeFor(static_cast<PluginFailureReason>(reason)), code) << reason;
    }
    // -1 and 11 lie just outside the listed reasons 0 to 10, and the result must convert to false
    // for them.
    for (int reason : {-1, 11}) {
        EXPECT_FALSE(UploadResultCodeFor(static_cast<PluginFailureReason>(reason))) << reason;
    }
}

TEST_F(UploadJobTest, SavedJobKeepsItsDeployFolderAndResumesUnderItsNotificationUid)
{
    auto job = MakeUpload(PACKAGE);
    RunUntilSaved(*job);
    // Read before the reset. The job is gone afterwards, but its deploy folder and the packed
    // archive.zip stay for the restored job.
    const fs::path deployFolder = job->GetTemporaryPackageLocation();
    boost::property_tree::wptree entry;
    job->SaveEntry(entry);
    job.reset();
    EXPECT_TRUE(fs::exists(deployFolder / "archive.zip"));

    std::vector<std::wstring> keys;
    // A wptree keeps its children in insertion order, so this compares the exact order in which
    // SaveEntry writes its keys.
    for (const auto& child : entry) {
        keys.push_back(child.first);
    }
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"JobType", L"uid", L"maxUploadSpeed",
                                               L"temporaryPackageLocation", L"packageName",
                                               L"serverAddress", L"plugin", L"packageInfo",
                                               L"notificationUid", L"packageFolder"}));
    EXPECT_EQ(entry.get<int>(L"JobType"), 3);
    EXPECT_EQ(entry.get<std::wstring>(L"packageName"), L"My.Map");
    EXPECT_EQ(entry.get<std::wstring>(L"temporaryPackageLocation"), deployFolder.wstring());

    // RestoreJob rebuilds from the entry alone: the UID, the server and the resumed flag all come
    // from it.
    auto rebuilt = factory.RestoreJob(entry);
    auto& upload = dynamic_cast<CUploadJob&>(*rebuilt);
    EXPECT_TRUE(upload.IsResumed());
    EXPECT_EQ(upload.GetUID(), PACKAGE);
    EXPECT_EQ(upload.GetServer(), DummyServer());
    // Only the reports after this count belong to the rebuilt job's run.
    const std::size_t before = executive.NotificationCount();
    Run(upload);
    EXPECT_EQ(upload.GetResult(), JobResult::Success);
    const auto notifications = executive.Notifications();
    ASSERT_GT(notifications.size(), before);
    for (std::size_t index = before; index < notifications.size(); ++index) {
        EXPECT_EQ(notifications[index].m_UID, notification);
        EXPECT_EQ(notifications[index].m_Name, L"My.Map");
        EXPECT_NE(notifications[index].m_State, 1); // no second deployment
    }
    rebuilt.reset();
    // A rebuilt job does not know its temporary folder and removes nothing.
    EXPECT_TRUE(fs::exists(deployFolder / "archive.zip"));
}

TEST_F(UploadJobTest, RestoreRefusesADeployFolderThatIsNotThePackages)
{
    auto job = MakeUpload(PACKAGE);
    RunUntilSaved(*job);
    boost::property_tree::wptree entry;
    job->SaveEntry(entry);
    // Utf8ToWide is needed because the entry is a wide tree while PACKAGE_UID is narrow text.
    const std::wstring uidText = Utf8ToWide(deploytest::PACKAGE_UID);
    // The same saved entry is reused, and each put replaces its single temporaryPackageLocation.
    // Every one of these paths must make RestoreJob throw: a sibling with a suffix, one passing
    // through "..", an unrelated folder, and one ending in "..".
    for (const std::wstring& location :
         {std::wstring(L"/tmp/") + uidText + L"-other", std::wstring(L"/tmp/../etc/") + uidText,
          std::wstring(L"/etc"), std::wstring(L"/tmp/") + uidText + L"/.."}) {
        entry.put(L"temporaryPackageLocation", location);
        EXPECT_THROW(factory.RestoreJob(entry), std::runtime_error);
    }
}

// Entries of older files lack the notification UUID and the package folder; an entry taken
// while the job packed names no deploy folder; a deploy folder can lose a file before the next
// start. Each is rebuilt and completes; one that has to pack packs again and reports it.
TEST_F(UploadJobTest, RestoredEntriesCompleteAndPackAgainWhenTheirDeployFolderIsIncomplete)
{
    // When started is false, the entry is taken from a job that never ran and so names no deploy
    // folder. notified tells under which UUID the rebuilt job must report, and packs tells whether
    // a report with state 1 must appear.
    const struct
    {
        const char* label;
        bool started;
        std::function<void(boost::property_tree::wptree&)> change;
        bool notified;
        bool packs;
    } cases[] = {
        {"older file", true,
         [](boost::property_tree::wptree& entry) {
             // Erasing both keys makes the entry look like one from an older file, so its reports
             // come under the nil UUID.
             entry.erase(L"notificationUid");
             entry.erase(L"packageFolder");
         },
         false, false},
        {"saved while packing", false, [](boost::property_tree::wptree&) {}, true, true},
        {"deploy folder incomplete", true,
         [](boost::property_tree::wptree& entry) {
             // Removes the packed archive from the deploy folder, which still exists, so the
             // rebuilt job finds that folder incomplete.
             fs::remove(fs::path(entry.get<std::wstring>(L"temporaryPackageLocation")) /
                        "archive.zip");
         },
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto job = MakeUpload(PACKAGE);
        if (c.started) {
            RunUntilSaved(*job);
        }
        boost::property_tree::wptree entry;
        job->SaveEntry(entry);
        job.reset();
        c.change(entry);

        auto rebuilt = factory.RestoreJob(entry);
        // Set again because the rebuilt job knows no temporary folder. Any repacking then lands in
        // jobsFolder, where FilesInJobsFolder looks.
        dynamic_cast<CUploadJob&>(*rebuilt).SetTemporaryFolder(jobsFolder.wstring());
        const std::size_t before = executive.NotificationCount();
        Run(*rebuilt);
        EXPECT_EQ(rebuilt->GetResult(), JobResult::Success);
        const auto notifications = executive.Notifications();
        ASSERT_GT(notifications.size(), before);
        bool packed = false;
        for (std::size_t index = before; index < notifications.size(); ++index) {
            EXPECT_EQ(notifications[index].m_UID, c.notified ? notification : boost::uuids::uuid{});
            // A report with state 1 is taken as packing, as for the first report of a fresh
            // upload.
            packed = packed || notifications[index].m_State == 1;
        }
        EXPECT_EQ(packed, c.packs);
        rebuilt.reset();
        if (c.packs) {
            // Its own deploy folder and the incomplete one are gone.
            EXPECT_EQ(FilesInJobsFolder(), 0u);
        }
        // Emptied between cases because a case that does not pack leaves the saved deploy folder
        // behind.
        fs::remove_all(jobsFolder);
        fs::create_directories(jobsFolder);
    }
}

// A pause while packing holds the packing before its next block: nothing of the package is
// complete in the deploy folder meanwhile. Its end lets the packing go on; a cancel ends the
// job as Cancelled and a stop saves it to pack again, both without a deploy folder left.
TEST_F(UploadJobTest, PausedPackingWaitsAndEndsOnACancelOrAStop)
{
    enum class End
    {
        Resume,
        Cancel,
        Stop
    };
    for (const End end : {End::Resume, End::Cancel, End::Stop}) {
        SCOPED_TRACE(static_cast<int>(end));
        // The log is not cleared between iterations, so the wait below looks for one more "Packing
        // paused" line than is already logged.
        const std::size_t paused = log->Matching("Packing paused", "[J ]").size();
        const std::size_t finished = executive.FinishedJobs().size();
        auto job = MakeUpload(PACKAGE);
        // The pause is requested before Start, so the job holds at its first chance inside
        // packing.
        job->RequestPause(true);
        job->Start();
        ASSERT_TRUE(
            WaitUntil([&] { return log->Matching("Packing paused", "[J ]").size() > paused; },
                      std::chrono::seconds(20)));
        // No metadata.mrf anywhere under jobsFolder is taken as the sign that no complete package
        // copy exists yet.
        for (fs::recursive_directory_iterator it(jobsFolder), last; it != last; ++it) {
            EXPECT_NE(it->path().filename(), "metadata.mrf");
        }
        switch (end) {
        case End::Resume:
            job->RequestPause(false);
            break;
        case End::Cancel:
            job->RequestCancel();
            break;
        case End::Stop:
            // Asks the job to end for saving, as RunUntilSaved does for a running transfer.
            ASSERT_TRUE(job->RequestSave());
            break;
        }
        // Counted from the finishes of earlier iterations, because the executive is shared across
        // them.
        ASSERT_TRUE(executive.WaitForFinished(finished + 1, std::chrono::seconds(20)));
        job->Stop();
        switch (end) {
        case End::Resume:
            EXPECT_EQ(job->GetResult(), JobResult::Success);
            EXPECT_TRUE(log->Contains("Packing resumed", "[J ]"));
            break;
        case End::Cancel:
            EXPECT_EQ(job->GetResult(), JobResult::Failure);
            EXPECT_EQ(job->GetResultCode(), 4);
            break;
        case End::Stop: {
            EXPECT_EQ(job->GetResult(), JobResult::Persisted);
            boost::property_tree::wptree entry;
            job->SaveEntry(entry);
            // An empty location means a restore packs again instead of reusing a folder.
            EXPECT_EQ(entry.get<std::wstring>(L"temporaryPackageLocation"), L"");
            break;
        }
        }
        job.reset();
        // After each of the three ends, the job's folder is gone.
        EXPECT_EQ(FilesInJobsFolder(), 0u);
    }
}
