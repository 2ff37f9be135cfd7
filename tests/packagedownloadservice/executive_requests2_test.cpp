// Client requests that answer at once, start query jobs or change the flags of running
// transfers, and the answers of finished queries.
#include <fstream>

#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/jobs/jobfactory.h"
#include "plugins/dummynetworkplugin.h"
#include "tests/common/maploading_packages.h"
#include "tests/packagedownloadservice/executive_recording.h"
#include "tests/support/child_process.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;

namespace {

// Builds the UUID text the same way the recorder does, so expected messages compare exactly with
// the recorded ones.
std::string Uid(const boost::uuids::uuid& uid)
{
    return SentMessagesServer::Text(uid);
}

TEST(ExecutiveRequests2, QueryForAPresentPackageAnswersWithThePresenceFlagsOnly)
{
    // Both packages are written before Start. The delta sits under the base's "deltas" folder and
    // names the base through baseUID, so each query finds its package already installed.
    ExecutiveWithRecorder exec;
    boost::uuids::random_generator random;
    TestPackage base;
    base.uid = random();
    TestPackage delta;
    delta.uid = random();
    delta.baseUID = base.uid;
    delta.dlntSize = 100;
    WriteTestPackage(exec.env.Path("maps") + "/Base", base);
    WriteTestPackage(exec.env.Path("maps") + "/Base/deltas/Delta", delta);
    exec.Start();

    // The order of the requests fixes the order of the expected messages and infos: the base comes
    // first, then the delta.
    exec.executive->QueryPackage(base.uid);
    exec.executive->QueryPackage(delta.uid);
    EXPECT_EQ(exec.server->Messages(),
              (std::vector<std::string>{"info " + Uid(base.uid), "info " + Uid(delta.uid)}));
    // Only the presence flags and UIDs are set; every other PackageInfo field must keep its
    // default for the whole-struct comparison to pass.
    PackageInfo expectBase;
    expectBase.baseAlreadyPresent = true;
    expectBase.uidBase = base.uid;
    PackageInfo expectDelta;
    expectDelta.baseAlreadyPresent = true;
    expectDelta.deltaAlreadyPresent = true;
    expectDelta.isDelta = true;
    expectDelta.uidBase = base.uid;
    expectDelta.uidDelta = delta.uid;
    EXPECT_EQ(exec.server->Infos(), (std::vector<PackageInfo>{expectBase, expectDelta}));
    // Each query logs the present-package warning. The test checks that both variants appear, not
    // which query wrote which.
    EXPECT_TRUE(exec.env.log->Contains("Trying to query a locally present package (base: yes)!"));
    EXPECT_TRUE(exec.env.log->Contains("Trying to query a locally present package (base: no)!"));

    // A download of a present package is refused as already present.
    exec.executive->DownloadPackage(delta.uid, {}, {});
    // The refusal is reported before DownloadPackage returns, and it leaves no job behind.
    EXPECT_EQ(exec.server->Messages().back(), "finish " + Uid(delta.uid) + " 2 3");
    EXPECT_EQ(ExecutiveInspector::JobCount(*exec.executive), 0u);
}

TEST(ExecutiveRequests2, DownloadWithoutMapPackageFolderFailsAtOnce)
{
    ExecutiveWithRecorder exec;
    // The registry is rewritten to point the map package folder at a path that was never created,
    // before Start reads it.
    exec.env.WriteRegistry(exec.env.Path("missing"), exec.env.Path("ipc"));
    exec.Start();
    const boost::uuids::uuid uid = boost::uuids::random_generator()();
    exec.executive->DownloadPackage(uid, {}, {});
    // The finish is the only message; nothing was queried or reported before it.
    EXPECT_EQ(exec.server->Messages(), (std::vector<std::string>{"finish " + Uid(uid) + " 7 2"}));
    EXPECT_TRUE(exec.env.log->Contains("Map Package Directory does not exist!", "[E ]"));
    EXPECT_EQ(ExecutiveInspector::JobCount(*exec.executive), 0u);
}

// A query gives no download: a download requested while the package is queried starts beside
// the query, so that it ends with a result of its own; further requests wait for the two.
TEST(ExecutiveRequests2, RequestsForAUUIDWithAnUnfinishedJobAreIgnored)
{
    ExecutiveWithRecorder exec;
    exec.Start();
    const boost::uuids::uuid uid = boost::uuids::random_generator()();
    // Trace of the five requests for one UUID. The first query starts a Query job and the second
    // is ignored. The first download starts a DownloadQuery beside it and the second download is
    // ignored. The last query is ignored as well. That gives two jobs and two "Ongoing query"
    // lines.
    exec.executive->QueryPackage(uid);
    exec.executive->QueryPackage(uid);
    exec.executive->DownloadPackage(uid, {}, {});
    exec.executive->DownloadPackage(uid, {}, {});
    exec.executive->QueryPackage(uid);
    // The job list keeps creation order, so index 0 is the query and index 1 is the download's
    // query.
    const auto jobs = ExecutiveInspector::Jobs(*exec.executive);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0]->GetJobType(), JobType::Query);
    EXPECT_EQ(jobs[1]->GetJobType(), JobType::DownloadQuery);
    EXPECT_EQ(exec.env.log->Matching("Ongoing query; ignoring", "[E ]").size(), 2u);
    EXPECT_TRUE(exec.env.log->Contains(
        "Downlading package for which download is in progress; ignoring", "[E ]"));
    // The fake jobs have not ended and ignored requests send nothing, so the recorder is still
    // empty.
    EXPECT_TRUE(exec.server->Messages().empty());
    for (IJob* job : jobs) {
        // Each job is released with a failure so that none is still unfinished when the executive
        // stops. The cast assumes the fakes' factory made these jobs.
        static_cast<FakeJob*>(job)->Release(JobResult::Failure);
    }
}

TEST(ExecutiveRequests2, PauseResumeAndCancelReachOnlyTheMatchingRunningTransfers)
{
    ExecutiveWithRecorder exec;
    exec.Start();
    boost::uuids::random_generator random;
    const boost::uuids::uuid downloadUid = random();
    const boost::uuids::uuid uploadUid = random();
    // Inserts a steered transfer straight into the executive's job list, bypassing any request.
    // The executive takes ownership, and the raw pointer stays usable while the executive holds
    // the job.
    auto add = [&](JobType type, const boost::uuids::uuid& uid) {
        auto job = std::make_unique<SteeredTransferJob>(type, uid, exec.executive.get());
        SteeredTransferJob* raw = job.get();
        ExecutiveInspector::AddJob(*exec.executive, std::move(job));
        return raw;
    };
    SteeredTransferJob* download = add(JobType::Download, downloadUid);
    SteeredTransferJob* upload = add(JobType::Upload, uploadUid);

    // Pausing all downloads reaches only Download jobs, so the upload's pause flag stays clear.
    exec.executive->PauseAllDownloads();
    EXPECT_TRUE(download->PauseRequested());
    EXPECT_FALSE(upload->PauseRequested());
    exec.executive->PauseUpload(uploadUid);
    exec.executive->PauseUpload(downloadUid); // a download is not an upload
    EXPECT_TRUE(upload->PauseRequested());
    exec.executive->ResumeDownload(downloadUid);
    EXPECT_FALSE(download->PauseRequested());
    exec.executive->ResumeAllUploads();
    EXPECT_FALSE(upload->PauseRequested());

    // A cancel with an unknown UUID, and a cancel of the right UUID for the wrong kind, interrupt
    // nothing. Only a matching UUID and kind does.
    exec.executive->CancelDownload(random());
    exec.executive->CancelUpload(downloadUid);
    EXPECT_FALSE(download->Interrupted());
    EXPECT_FALSE(upload->Interrupted());
    exec.executive->CancelDownload(downloadUid);
    exec.executive->CancelUpload(uploadUid);
    EXPECT_TRUE(download->Interrupted());
    EXPECT_TRUE(upload->Interrupted());
    // ReportProgress does nothing and no job has ended, so none of these requests produced a
    // message.
    EXPECT_TRUE(exec.server->Messages().empty());
}

// Query jobs with the simulated server: their answers reach the clients.
class ExecutiveQueries : public testing::Test
{
protected:
    // The real job factory is used, so queries and transfers run through the dummy network plugin.
    // Its delays are static, so they are shortened here and put back to 3000ms and 100ms in the
    // destructor.
    ExecutiveQueries() : m_Exec([](IExecutive* e) { return std::make_unique<CJobFactory>(e); })
    {
        CDummyNetworkPlugin::SetDelays(5ms, 1ms);
    }
    ~ExecutiveQueries() override { CDummyNetworkPlugin::SetDelays(3000ms, 100ms); }

    void Start(const std::string& serverProperties)
    {
        // Writes config.xml with one dummy server, whose element takes serverProperties verbatim,
        // plus the temp and persisted folders. This has to happen before Start reads the config
        // folder.
        std::ofstream(m_Exec.env.Path("config") + "/config.xml")
            << "<configuration version=\"1\"><servers><server><url>dummy://one</url>"
            << serverProperties << "</server></servers><directories><tempfolder>"
            << m_Exec.env.Path("temp") << "</tempfolder><persistedjobsfolder>"
            << m_Exec.env.Path("persisted") << "/</persistedjobsfolder></directories>"
            << "</configuration>";
        m_Exec.Start();
    }

    // Waits until every job has finished its work, then stops the executive, which joins
    // them: every answer is out, and none can follow.
    void FinishAndStop()
    {
        // Polls until every job still listed is Finished; an empty list passes at once. A timeout
        // fails the test through ASSERT, which is why callers wrap this in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (IJob* job : ExecutiveInspector::Jobs(*m_Exec.executive)) {
                    if (job->GetState() != JobState::Finished) {
                        return false;
                    }
                }
                return true;
            },
            10s));
        m_Exec.executive->Stop();
    }

    ExecutiveWithRecorder m_Exec;
    boost::uuids::uuid m_Uid = boost::uuids::random_generator()();
};

TEST_F(ExecutiveQueries, FoundBasePackageIsAnsweredUnderItsUUID)
{
    // With forcePresent set, the answer is expected to mark the base as found under the queried
    // UUID itself.
    Start("<forcePresent>true</forcePresent>");
    m_Exec.executive->QueryPackage(m_Uid);
    ASSERT_TRUE(m_Exec.server->WaitFor(1, 10s));
    EXPECT_EQ(m_Exec.server->Messages(), (std::vector<std::string>{"info " + Uid(m_Uid)}));
    const PackageInfo info = m_Exec.server->Infos().at(0);
    EXPECT_TRUE(info.basePackageFound);
    EXPECT_EQ(info.uidBase, m_Uid);
}

// A delta whose base is missing: the base is queried as well, and one answer reaches the
// delta's clients.
TEST_F(ExecutiveQueries, DeltaWithMissingBaseIsAnsweredOnceAfterTheBaseQuery)
{
    Start("<forcePresent>true</forcePresent><forceDelta>true</forceDelta>");
    m_Exec.executive->QueryPackage(m_Uid);
    ASSERT_TRUE(m_Exec.server->WaitFor(1, 10s));
    // The first info can arrive while the base query is still running. Stopping before the
    // comparison ensures no second info can follow.
    EXPECT_TRUE(m_Exec.env.log->Contains("Querying for base package (for download: no)"));
    ASSERT_NO_FATAL_FAILURE(FinishAndStop());
    EXPECT_EQ(m_Exec.server->Messages(), (std::vector<std::string>{"info " + Uid(m_Uid)}));
    const PackageInfo info = m_Exec.server->Infos().at(0);
    EXPECT_TRUE(info.isDelta);
    EXPECT_EQ(info.uidDelta, m_Uid);
    EXPECT_TRUE(info.basePackageFound);
    EXPECT_FALSE(info.baseName.empty());
}

// A download of a package that no server holds is answered with package information that
// reports nothing found, and ends with "package not found".
TEST_F(ExecutiveQueries, DownloadOfAnUnknownPackageReportsNothingFound)
{
    Start("");
    m_Exec.executive->DownloadPackage(m_Uid, {}, {});
    // Waits for two messages, the info and the finish, which must arrive in that order.
    ASSERT_TRUE(m_Exec.server->WaitFor(2, 10s));
    ASSERT_NO_FATAL_FAILURE(FinishAndStop());
    EXPECT_EQ(m_Exec.server->Messages(),
              (std::vector<std::string>{"info " + Uid(m_Uid), "finish " + Uid(m_Uid) + " 1 2"}));
    const PackageInfo info = m_Exec.server->Infos().at(0);
    EXPECT_FALSE(info.basePackageFound);
    EXPECT_FALSE(info.deltaPackageFound);
}

} // namespace

namespace {

// The first Download job in the executive's list, within `limit`.
IJob* WaitForDownloadJob(CExecutive& executive, std::chrono::milliseconds limit)
{
    // Polls every 2ms. A Download job is returned only once it is Running, so a job that has been
    // added but not started is skipped. Returns null when the limit passes.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (IJob* job : ExecutiveInspector::Jobs(executive)) {
            if (job->GetJobType() == JobType::Download && job->GetState() == JobState::Running) {
                return job;
            }
        }
        std::this_thread::sleep_for(2ms);
    }
    return nullptr;
}

// The delta's download runs as a chain: the delta's clients are subscribed to the base's
// download, which carries the delta's UUID and is cancelled by it; the delta ends with it.
TEST_F(ExecutiveQueries, DeltaDownloadFetchesTheBaseFirstAndIsCancelledByTheDeltaUUID)
{
    // Raises the second delay from the fixture's 1ms to 20ms for this test only; the fixture's
    // destructor restores both delays.
    CDummyNetworkPlugin::SetDelays(5ms, 20ms);
    Start("<forcePresent>true</forcePresent><forceDelta>true</forceDelta>");
    m_Exec.executive->DownloadPackage(m_Uid, {}, {});
    IJob* base = WaitForDownloadJob(*m_Exec.executive, 10s);
    ASSERT_NE(base, nullptr);
    const std::string baseUid = Uid(base->GetUID());
    // The running download carries the base's UUID, yet the cancel below is sent with the delta's
    // UUID.
    EXPECT_NE(base->GetUID(), m_Uid);
    m_Exec.executive->CancelDownload(m_Uid);
    const std::string finished = "finish " + Uid(m_Uid) + " 4 2";
    const auto end = std::chrono::steady_clock::now() + 10s;
    std::vector<std::string> messages;
    // Polls until the delta's finish is the last message, because it comes after the base's
    // finish. The last snapshot is kept, so the checks below still run after a timeout.
    while (std::chrono::steady_clock::now() < end) {
        messages = m_Exec.server->Messages();
        if (!messages.empty() && messages.back() == finished) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(messages.empty());
    // The first message copies the delta's subscribers onto the base, before any other report.
    EXPECT_EQ(messages.front(), "copy " + Uid(m_Uid) + " " + baseUid);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "finish " + baseUid + " 4 2");
    EXPECT_EQ(messages.back(), finished);
    EXPECT_TRUE(m_Exec.env.log->Contains("Download job failed!", "[E ]"));
}

// The simulated server names no archive: the download ends in an installation failure,
// never in success.
TEST_F(ExecutiveQueries, DownloadWithoutAnArchiveEndsInOtherFailure)
{
    Start("<forcePresent>true</forcePresent>");
    m_Exec.executive->DownloadPackage(m_Uid, {}, {});
    const std::string finished = "finish " + Uid(m_Uid) + " 7 2";
    const auto end = std::chrono::steady_clock::now() + 10s;
    std::vector<std::string> messages;
    while (std::chrono::steady_clock::now() < end) {
        messages = m_Exec.server->Messages();
        // rfind with position 0 tests whether the last message starts with "finish". The loop
        // stops at the first finish whatever its codes, and the exact codes are checked
        // afterwards.
        if (!messages.empty() && messages.back().rfind("finish", 0) == 0) {
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), finished);
    EXPECT_TRUE(m_Exec.env.log->Contains("Failed to decompress package (path was '", "[E ]"));
}

} // namespace

namespace {

// The last message within `limit` that begins with `prefix`.
std::string WaitForMessage(const SentMessagesServer& server, const std::string& prefix,
                           std::chrono::milliseconds limit)
{
    // Each poll tests only the newest message, so a match that has already been followed by
    // another message is not returned. On timeout the result is an empty string.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const auto messages = server.Messages();
        if (!messages.empty() && messages.back().rfind(prefix, 0) == 0) {
            return messages.back();
        }
        std::this_thread::sleep_for(5ms);
    }
    return {};
}

class ExecutiveUploads : public ExecutiveQueries
{
protected:
    void StartWithPackage()
    {
        // The package is written under maps/Alps with the fixture's UUID before Start, so the
        // directory finds it. The upload server address is only needed at UploadPackage, so it is
        // set after Start.
        TestPackage package;
        package.uid = m_Uid;
        WriteTestPackage(m_Exec.env.Path("maps") + "/Alps", package);
        Start("");
        m_Server.m_Address = L"dummy://up";
    }
    std::uint64_t UploadedPackages()
    {
        // GetStatistics fills all six outputs; only the number of uploaded packages is returned.
        std::uint64_t bytes = 0, packages = 0, upBytes = 0, upPackages = 0;
        int uploads = 0, downloads = 0;
        m_Exec.executive->GetStatistics(bytes, packages, upBytes, upPackages, uploads, downloads);
        return upPackages;
    }

    ServerAddress m_Server;
    boost::uuids::uuid m_Notification = boost::uuids::random_generator()();
};

// Without a folder the package's own folder in the directory is uploaded.
TEST_F(ExecutiveUploads, InstalledPackageIsUploadedCountedAndReported)
{
    StartWithPackage();
    m_Exec.executive->UploadPackage(m_Uid, m_Notification, L"", m_Server);
    const std::string notification = Uid(m_Notification);
    // The upload's end is reported under the notification UUID, not under the package's UUID.
    EXPECT_EQ(WaitForMessage(*m_Exec.server, "upload ", 10s), "upload " + notification + " 0 1");
    const auto messages = m_Exec.server->Messages();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], "uprogress " + notification + " 7");
    EXPECT_EQ(UploadedPackages(), 1u);
}

TEST_F(ExecutiveUploads, UnknownPackageWithoutFolderFailsInDeployment)
{
    // No package is written and no folder is given, so the upload has nothing to deploy.
    Start("");
    m_Server.m_Address = L"dummy://up";
    m_Exec.executive->UploadPackage(m_Uid, m_Notification, L"", m_Server);
    EXPECT_EQ(WaitForMessage(*m_Exec.server, "upload ", 10s),
              "upload " + Uid(m_Notification) + " 6 2");
    EXPECT_EQ(UploadedPackages(), 0u);
}

TEST_F(ExecutiveUploads, CancelByTheNotificationUUID)
{
    CDummyNetworkPlugin::SetDelays(5ms, 20ms);
    StartWithPackage();
    m_Exec.executive->UploadPackage(m_Uid, m_Notification, L"", m_Server);
    // Cancelled once its transfer reports progress.
    ASSERT_FALSE(
        WaitForMessage(*m_Exec.server, "uprogress " + Uid(m_Notification) + " 3", 10s).empty());
    // The cancel uses the notification UUID, which is the UUID the upload's progress messages
    // carry.
    m_Exec.executive->CancelUpload(m_Notification);
    EXPECT_EQ(WaitForMessage(*m_Exec.server, "upload ", 10s),
              "upload " + Uid(m_Notification) + " 4 2");
}

} // namespace

// A transfer that cannot be completed because the service stays busy is reported as failed,
// so that its clients do not wait for good.
TEST(ExecutiveRequests2, CompletionDroppedForABusyServiceReportsFailure)
{
    // The completion wait is cut to 100ms, so completions blocked by the held lock give up
    // quickly.
    ExecutiveWithRecorder exec({}, 100ms);
    exec.Start();
    const boost::uuids::uuid uid = boost::uuids::random_generator()();
    std::vector<FakeJob*> jobs;
    for (const JobType type : {JobType::Download, JobType::Upload}) {
        auto job = std::make_unique<FakeJob>(exec.executive.get(), type, uid);
        jobs.push_back(job.get());
        ExecutiveInspector::AddJob(*exec.executive, std::move(job));
    }
    {
        // The executive's lock is held while both jobs are released. Each completion call must
        // still return within 5s, and the messages checked after this scope show how each dropped
        // completion was reported.
        auto busy = ExecutiveInspector::HoldLock(*exec.executive);
        for (FakeJob* job : jobs) {
            job->Release(JobResult::Success);
            ASSERT_TRUE(job->WaitForCompletionReturned(5s));
        }
    }
    EXPECT_EQ(exec.server->Messages(),
              (std::vector<std::string>{"finish " + Uid(uid) + " 7 2",
                                        "upload " + Uid(boost::uuids::uuid{}) + " 9 2"}));
}
