// The download job against simulated servers: results, progress, cancel, save and the
// removal of its temporary files.
#include <boost/property_tree/ptree.hpp>

#include "packagedownloadservice/jobs/downloadjob.h"
#include "packagedownloadservice/jobs/transferoutcome.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "tests/packagedownloadservice/jobs_transfer_support.h"

using namespace DAZodOravazore;
namespace fs = boost::filesystem;

namespace {

// Builds download jobs for the fixture's UID, pointed at the dummy server. SavedEntry builds
// entries for the factory to rebuild from.
struct DownloadJobTest : TransferJobFixture
{
    std::unique_ptr<CDownloadJob> MakeDownload()
    {
        // The job's temporary folder comes out as the fixture's temp path, which
        // NewJobStartsWithOtherFailureAndNoRequests checks.
        auto job = Make<CDownloadJob>(JobType::Download, uid);
        job->SetServer(DummyServer());
        return job;
    }

    // A saved download entry with the plug-in state given.
    boost::property_tree::wptree SavedEntry(const boost::property_tree::wptree& state)
    {
        // The factory must rebuild this entry as a CDownloadJob, which
        // RebuiltJobRemovesOnlyArchivesNamedByThePlugins checks with a dynamic_cast.
        boost::property_tree::wptree entry;
        entry.put(L"JobType", 2);
        entry.put(L"uid", uid);
        entry.put(L"maxDownloadSpeed", 0);
        entry.put_child(L"plugin", state);
        // A default PackageInfo fills the packageInfo child, so only the plug-in state differs
        // between entries.
        PackageInfo{}.Save(entry.put_child(L"packageInfo", {}));
        return entry;
    }
};

} // namespace

// A fresh job already holds a Failure result with code 7, the code that reasons without a better
// one also map to. It has no pending request, no delta UID and no speed limit.
TEST_F(DownloadJobTest, NewJobStartsWithOtherFailureAndNoRequests)
{
    auto job = MakeDownload();
    EXPECT_EQ(job->GetJobType(), JobType::Download);
    EXPECT_EQ(job->GetResult(), JobResult::Failure);
    EXPECT_EQ(job->GetResultCode(), 7);
    EXPECT_EQ(job->GetTemporaryFolder(), temp.path().wstring());
    EXPECT_FALSE(job->IsInterrupted() || job->IsPauseRequested() || job->IsStopRequested() ||
                 job->IsResumed());
    EXPECT_TRUE(job->GetDeltaUID().is_nil());
    EXPECT_EQ(job->GetMaxDownloadSpeed(), 0u);
}

TEST_F(DownloadJobTest, SuccessfulDownloadReportsUnderThePackageNameAndRemovesItsArchive)
{
    // The local file is what the plug-in names; a folder goes with everything in it.
    for (const bool folder : {false, true}) {
        auto job = MakeDownload();
        PackageInfo info;
        info.baseName = L"Base map";
        info.baseDownloadSize = 4242;
        job->SetPackageInfo(info);
        fs::path local = temp.path() / (folder ? "unpacked" : "archive.zip");
        if (folder) {
            fs::create_directories(local / "inner");
            std::ofstream((local / "inner" / "file").string()) << "x";
        } else {
            MakeFile("archive.zip");
        }
        job->SetLocalFile(local.wstring());
        // The same fixture, and so the same executive, serves both loop passes, so the
        // notifications checked below include those of the first pass.
        Run(*job);
        EXPECT_EQ(job->GetResult(), JobResult::Success);
        EXPECT_EQ(job->GetResultCode(), 0);
        // On success the local file is removed, and a folder is removed with everything inside.
        // The removal logs the path it found.
        EXPECT_FALSE(fs::exists(local));
        EXPECT_TRUE(log->Contains("Found temporary file(s): '" + local.string() + "'", "[J ]"));
        const auto notifications = executive.Notifications();
        // At least 201 progress notifications arrive, the last at 100 percent. Each carries the
        // job's UID and the base name and size set above.
        ASSERT_GE(notifications.size(), 201u);
        for (const auto& notification : notifications) {
            EXPECT_EQ(notification.m_UID, uid);
            EXPECT_EQ(notification.m_Name, L"Base map");
            EXPECT_EQ(notification.m_Size, 4242u);
        }
        EXPECT_EQ(notifications.back().m_Progress, 100.0f);
    }
    // Neither the file nor the folder removal may log a failure.
    EXPECT_TRUE(log->Matching("Failed to remove", "[J ]").empty());
}

// The delta's name and size are used only when isDelta is set and no delta UID follows. A base
// download that a delta follows reports the base, even though its info is marked as a delta.
TEST_F(DownloadJobTest, ProgressNamesTheDeltaOnlyWhenTheJobDownloadsTheDeltaItself)
{
    PackageInfo info;
    info.baseName = L"Base";
    info.baseDownloadSize = 1;
    info.deltaName = L"Delta";
    info.deltaDownloadSize = 2;
    struct Case
    {
        bool isDelta;
        bool deltaFollows;
        const wchar_t* name;
        std::uint64_t size;
    };
    const Case cases[] = {
        {false, false, L"Base", 1},
        {true, false, L"Delta", 2},
        // A base download that its delta follows carries the delta's package information.
        {true, true, L"Base", 1},
    };
    for (const Case& c : cases) {
        auto job = MakeDownload();
        info.isDelta = c.isDelta;
        job->SetPackageInfo(info);
        if (c.deltaFollows) {
            job->SetDeltaUID(boost::uuids::random_generator()());
        }
        TransferNotification notification;
        notification.m_UID = uid;
        // ReportProgress is called directly, without running the job. The executive's last
        // notification shows the name and size it filled in.
        job->ReportProgress(notification);
        const auto last = executive.Notifications().back();
        EXPECT_EQ(last.m_Name, c.name);
        EXPECT_EQ(last.m_Size, c.size);
    }
}

TEST_F(DownloadJobTest, CancelEndsWithCancelledAndRemovesTheArchive)
{
    // Slows the dummy transfer so the cancel arrives while the transfer is still running.
    CDummyNetworkPlugin::SetDelays(std::chrono::milliseconds(5), std::chrono::milliseconds(20));
    auto job = MakeDownload();
    const auto local = MakeFile("archive.zip");
    job->SetLocalFile(local.wstring());
    // Counted before the start, so the wait below looks for exactly one more finish.
    const std::size_t finished = executive.FinishedJobs().size();
    StartTransfer(*job);
    job->RequestCancel();
    ASSERT_TRUE(executive.WaitForFinished(finished + 1, std::chrono::seconds(10)));
    job->Stop();
    // A cancel ends as Failure with the Cancelled code and still removes the archive.
    EXPECT_EQ(job->GetResult(), JobResult::Failure);
    EXPECT_EQ(job->GetResultCode(), static_cast<int>(DownloadResultCode::Cancelled));
    EXPECT_FALSE(fs::exists(local));
}

// RequestSave is refused before the job runs and accepted while it does. The job then ends as
// Persisted and its saved entry keeps the plug-in's remote address. The archive outlives the job's
// destruction.
TEST_F(DownloadJobTest, SavedJobEndsPersistedAndKeepsItsArchiveAndState)
{
    CDummyNetworkPlugin::SetDelays(std::chrono::milliseconds(5), std::chrono::milliseconds(20));
    auto job = MakeDownload();
    const auto local = MakeFile("archive.zip");
    job->SetLocalFile(local.wstring());
    EXPECT_FALSE(job->RequestSave()); // not running yet
    StartTransfer(*job);
    ASSERT_TRUE(job->RequestSave());
    job->Stop();
    // After a save and Stop, exactly one finish has been reported.
    ASSERT_EQ(executive.FinishedJobs().size(), 1u);
    EXPECT_EQ(job->GetResult(), JobResult::Persisted);
    boost::property_tree::wptree entry;
    job->SaveEntry(entry);
    EXPECT_EQ(entry.get<std::wstring>(L"plugin.remoteAddress"), L"dummy://packages");
    job.reset();
    EXPECT_TRUE(fs::exists(local));
}

// sftp has no plug-in, so the job logs an unknown protocol and fails with the default code 7.
TEST_F(DownloadJobTest, JobWithoutPluginFailsWithOtherFailure)
{
    auto job = Make<CDownloadJob>(JobType::Download, uid);
    job->SetServer(ServerAddress{L"sftp://packages", {}});
    Run(*job);
    EXPECT_EQ(job->GetResult(), JobResult::Failure);
    EXPECT_EQ(job->GetResultCode(), 7);
    EXPECT_TRUE(log->Contains("Unknown network protocol!", "[PF]"));
}

// Each listed reason maps to its code. RemoteServerNotFound, PackageAlreadyOnServer and
// TemporaryPackageMissing give no code at all, which EvaluateTransfer treats as an unknown reason.
TEST_F(DownloadJobTest, FailureReasonsMapToResultCodes)
{
    const std::pair<PluginFailureReason, int> cases[] = {
        {PluginFailureReason::None, 7},
        {PluginFailureReason::TransferFailed, 5},
        {PluginFailureReason::NotEnoughDiskSpace, 3},
        {PluginFailureReason::Cancelled, 4},
        {PluginFailureReason::MetadataError, 7},
        {PluginFailureReason::PackageNotFound, 1},
        {PluginFailureReason::UnexpectedError, 6},
    };
    for (const auto& [reason, code] : cases) {
        EXPECT_EQ(DownloadResultCodeFor(reason), code) << static_cast<int>(reason);
    }
    for (const auto reason :
         {PluginFailureReason::RemoteServerNotFound, PluginFailureReason::PackageAlreadyOnServer,
          PluginFailureReason::TemporaryPackageMissing}) {
        EXPECT_FALSE(DownloadResultCodeFor(reason));
    }
}

// EvaluateTransfer keeps the current Failure and code 7 both for a failure reason with no code and
// for the Idle plug-in state, logging each case. For Idle it also reports keepState as false.
TEST_F(DownloadJobTest, UnknownReasonsAndStatesAreLogged)
{
    auto job = MakeDownload();
    const TransferOutcome current{JobResult::Failure, 7, false};
    const auto unknownReason =
        EvaluateTransfer(*job, PluginState::Failed, PluginFailureReason::PackageAlreadyOnServer,
                         current, DownloadResultCodeFor, 7);
    EXPECT_EQ(unknownReason.result, JobResult::Failure);
    EXPECT_EQ(unknownReason.resultCode, 7);
    EXPECT_TRUE(log->Contains("Unknown plugin failure reason!", "[J ]"));

    const auto idle = EvaluateTransfer(*job, PluginState::Idle, PluginFailureReason::None, current,
                                       DownloadResultCodeFor, 7);
    EXPECT_EQ(idle.result, JobResult::Failure);
    EXPECT_EQ(idle.resultCode, 7);
    EXPECT_FALSE(idle.keepState);
    EXPECT_TRUE(log->Contains("Unknown plugin state!", "[J ]"));
}

// A rebuilt job's archive was named by the saved file: only a file named as the plug-ins
// name archives is removed.
TEST_F(DownloadJobTest, RebuiltJobRemovesOnlyArchivesNamedByThePlugins)
{
    boost::property_tree::wptree state;
    DummyServer().Save(state.put_child(L"serverAddress", {}));
    state.put(L"remoteAddress", L"dummy://packages");
    state.put(L"forcePresent", true);
    const auto entry = SavedEntry(state);

    const auto foreign = MakeFile("precious.txt");
    // Named as a lower-case UUID with .zip, the form the plug-ins give their archives.
    const auto archive = MakeFile("0f6b3c1e-2d4a-4b8c-9e7f-1a2b3c4d5e6f.zip");
    // The plug-ins write lower case only: an upper-case name is someone else's file.
    const auto upperCase = MakeFile("1F6B3C1E-2D4A-4B8C-9E7F-1A2B3C4D5E6F.zip");
    // Each case rebuilds a fresh job from the same entry and points it at one file. Only the
    // lower-case UUID archive is removed; the other two files are kept.
    for (const auto& [file, kept] : {std::make_pair(foreign, true), std::make_pair(upperCase, true),
                                     std::make_pair(archive, false)}) {
        auto job = std::unique_ptr<IJob>(factory.RestoreJob(entry));
        auto* download = dynamic_cast<CDownloadJob*>(job.get());
        ASSERT_NE(download, nullptr);
        // A job rebuilt from a saved entry reports itself as resumed, unlike the fresh job that
        // NewJobStartsWithOtherFailureAndNoRequests checks.
        EXPECT_TRUE(download->IsResumed());
        download->SetLocalFile(file.wstring());
        Run(*job);
        EXPECT_EQ(job->GetResult(), JobResult::Success);
        EXPECT_EQ(fs::exists(file), kept);
    }
    // Keeping a file that does not carry an archive's name is logged.
    EXPECT_TRUE(log->Contains("not a downloaded archive", "[J ]"));
}

// An entry with an empty plug-in state still restores a job. Its plug-in cannot be built from that
// state, which is logged, and the run fails with code 7.
TEST_F(DownloadJobTest, RebuiltJobWhosePluginCannotBeRebuiltFails)
{
    auto job = factory.RestoreJob(SavedEntry({}));
    Run(*job);
    EXPECT_EQ(job->GetResult(), JobResult::Failure);
    EXPECT_EQ(dynamic_cast<CDownloadJob&>(*job).GetResultCode(), 7);
    EXPECT_TRUE(log->Contains("Exception creating download plugin! '", "[PF]"));
}
