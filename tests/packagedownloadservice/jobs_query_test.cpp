// The query job against simulated servers, and how it merges the answers of several servers.
#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/jobs/jobfactory.h"
#include "packagedownloadservice/jobs/queryanswers.h"
#include "packagedownloadservice/jobs/queryjob.h"
#include "plugins/dummynetworkplugin.h"
#include "tests/plugins/plugin_test_jobs.h"
#include "tests/support/capturing_logger.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

namespace {

// Builds a server on the dummy scheme with "forcePresent" set, so in these tests the simulated
// server answers that the base package is found (checked in the tests below); with delta the
// "forceDelta" property is added as well, and the answer then describes a delta package.
ServerAddress Present(const std::wstring& host, bool delta = false)
{
    ServerAddress server{L"dummy://" + host, {{L"forcePresent", L"true"}}};
    if (delta) {
        server.SetProperty(L"forceDelta", L"true");
    }
    return server;
}

// The same dummy scheme with no properties, so the simulated server answers without the package,
// and basePackageFound stays false.
ServerAddress Absent(const std::wstring& host)
{
    return ServerAddress{L"dummy://" + host, {}};
}

// Each test gets its own captured log, a recording executive, a factory bound to that executive,
// and a fresh random uid, which every job made by MakeJob uses as its package id.
struct QueryJobFixture : ::testing::Test
{
    ScopedCapturingLog log;
    RecordingExecutive executive;
    CJobFactory factory{&executive};
    boost::uuids::uuid uid = boost::uuids::random_generator()();

    // SetDelays is a static call, so its values outlive the fixture; the constructor shortens them
    // so a query ends in milliseconds, and the destructor sets 3000ms and 100ms again so later
    // tests do not inherit the short delays.
    QueryJobFixture() { CDummyNetworkPlugin::SetDelays(5ms, 1ms); }
    ~QueryJobFixture() override { CDummyNetworkPlugin::SetDelays(3000ms, 100ms); }

    std::unique_ptr<CQueryJob> MakeJob(JobType type = JobType::Query)
    {
        // CreateJob hands back an IJob; the dynamic_cast checks that both query types really build
        // a CQueryJob, and release comes after the cast so ownership moves to the returned pointer
        // and the object is never deleted twice.
        std::unique_ptr<IJob> job = factory.CreateJob(type, uid, L"/tmp/queries");
        auto* query = dynamic_cast<CQueryJob*>(job.get());
        EXPECT_NE(query, nullptr);
        job.release();
        return std::unique_ptr<CQueryJob>(query);
    }

    // Runs the job to its end and checks what it showed the executive.
    void Run(CQueryJob& job)
    {
        // Start runs the job asynchronously. The ASSERT ends the test when no finish arrives
        // within 10s, so Stop and the checks never run against an unfinished job. The executive
        // must have seen exactly this job, in state Finished, while the job itself is back to Idle
        // after Stop.
        job.Start();
        ASSERT_TRUE(executive.WaitForFinished(1, 10s));
        job.Stop();
        EXPECT_EQ(executive.FinishedJobs(), std::vector<IJob*>{&job});
        EXPECT_EQ(executive.StatesAtFinish(), std::vector<JobState>{JobState::Finished});
        EXPECT_EQ(job.GetResult(), JobResult::Success);
        EXPECT_EQ(job.GetState(), JobState::Idle);
    }

    // One "[PD]" line containing "querying.." is logged for each server actually asked, so servers
    // with an unknown protocol, or servers the job skips, do not count.
    std::size_t ServersAsked() { return log->Matching("querying..", "[PD]").size(); }
};

// Builds an answer with the base found; baseSize is simply the length of the name (6 for
// "Second"), so the answers can be told apart.
PackageInfo Answer(std::vector<std::wstring> base, std::vector<std::wstring> delta,
                   const std::wstring& name)
{
    PackageInfo info;
    info.basePackageFound = true;
    info.baseName = name;
    info.baseAuthor = name + L" author";
    info.baseSize = name.size();
    info.baseServers = std::move(base);
    info.deltaServers = std::move(delta);
    return info;
}

// What a first query learned of a delta package whose base is asked next.
PackageInfo KnownDelta(const boost::uuids::uuid& baseUid)
{
    // basePackageFound is false and uidBase is the uid that MakeJob uses, so a job given this
    // information is a follow-up query for the base of a delta it already knows.
    PackageInfo known = Answer({}, {L"dummy://first/delta/metadata.mrf"}, L"Known");
    known.isDelta = true;
    known.uidDelta = boost::uuids::random_generator()();
    known.uidBase = baseUid;
    known.basePackageFound = false;
    known.deltaName = L"Known delta";
    return known;
}

} // namespace

TEST_F(QueryJobFixture, FactoryMakesQueryJobsWithTheTemporaryFolder)
{
    for (JobType type : {JobType::Query, JobType::DownloadQuery}) {
        auto job = MakeJob(type);
        EXPECT_EQ(job->GetJobType(), type);
        EXPECT_EQ(job->GetUID(), uid);
        EXPECT_EQ(job->GetState(), JobState::Idle);
        EXPECT_EQ(job->GetTemporaryFolder(), L"/tmp/queries");
    }
}

// With no servers configured in the executive and none set on the job, the job still ends with
// Success, but its package information is reset to the default and no server is asked.
TEST_F(QueryJobFixture, NoServerAtAllClearsThePackageInformation)
{
    auto job = MakeJob();
    Run(*job);
    EXPECT_EQ(job->GetPackageInfo(), PackageInfo{});
    EXPECT_EQ(ServersAsked(), 0u);
}

TEST_F(QueryJobFixture, AsksEveryConfiguredServerAndTakesTheFirstAnswerInListOrder)
{
    // "one" is absent, "two" and "three" are present, and the sftp server makes "[PF]" log an
    // unknown protocol without counting as asked, which leaves 3 servers asked. The first answer
    // in list order comes from "two", so servers[1] is the found base server.
    executive.servers = {Absent(L"one"), Present(L"two"), Present(L"three"),
                         ServerAddress{L"sftp://four", {}}};
    auto job = MakeJob();
    Run(*job);
    EXPECT_EQ(ServersAsked(), 3u);
    EXPECT_TRUE(log->Contains("Unknown network protocol!", "[PF]"));
    const PackageInfo& info = job->GetPackageInfo();
    EXPECT_TRUE(info.basePackageFound);
    EXPECT_EQ(info.uidBase, uid);
    EXPECT_EQ(info.baseSize, 44040192u);
    EXPECT_EQ(info.baseServers.size(), 1u); // both answer the same address
    EXPECT_EQ(job->GetFoundBaseServer(), executive.servers[1]);
    EXPECT_EQ(job->GetFoundDeltaServer(), ServerAddress{});
}

// When both a package server and a delta server are set, only the package server is asked; here it
// is Absent, so nothing is found even though the delta server would have answered.
TEST_F(QueryJobFixture, NamedServersOfTheSameKindAskOnlyThePackageServer)
{
    auto job = MakeJob(JobType::DownloadQuery);
    job->SetServer(Absent(L"package"));
    job->SetDeltaServer(Present(L"delta"));
    Run(*job);
    EXPECT_EQ(ServersAsked(), 1u);
    EXPECT_FALSE(job->GetPackageInfo().basePackageFound);
}

// With only a delta server set, that server is asked in the place of the package server and
// becomes the found base server.
TEST_F(QueryJobFixture, OnlyADeltaServerNamedAsksTheDeltaServer)
{
    auto job = MakeJob(JobType::DownloadQuery);
    job->SetDeltaServer(Present(L"delta"));
    Run(*job);
    EXPECT_EQ(ServersAsked(), 1u);
    EXPECT_TRUE(job->GetPackageInfo().basePackageFound);
    EXPECT_EQ(job->GetFoundBaseServer(), Present(L"delta"));
}

TEST_F(QueryJobFixture, OnlyAPackageServerNamedLogsNoError)
{
    auto job = MakeJob(JobType::DownloadQuery);
    job->SetServer(Present(L"package"));
    Run(*job);
    EXPECT_EQ(ServersAsked(), 1u);
    EXPECT_TRUE(job->GetPackageInfo().basePackageFound);
    // Every captured line from every logger is checked, and a failure prints the logger and the
    // text of the offending line.
    for (const auto& line : log->Lines()) {
        EXPECT_NE(line.level, LogLevel::Error) << line.logger << ": " << line.text;
    }
}

TEST_F(QueryJobFixture, FirstQueryForADeltaRecordsTheDeltaServerAndAsksForTheBase)
{
    // everyPackagePresent makes the executive report each base as already installed. The
    // forceDelta answer makes the job record its own uid as the delta uid and ask the executive
    // about the base exactly once, by uidBase. The delta server becomes the found delta server,
    // and the found base server stays empty.
    executive.everyPackagePresent = true;
    executive.servers = {Present(L"deltas", true)};
    auto job = MakeJob(JobType::DownloadQuery);
    Run(*job);
    const PackageInfo& info = job->GetPackageInfo();
    EXPECT_TRUE(info.isDelta);
    EXPECT_EQ(info.uidDelta, uid);
    EXPECT_TRUE(info.baseAlreadyPresent);
    EXPECT_EQ(executive.PresenceQuestions(), std::vector<boost::uuids::uuid>{info.uidBase});
    EXPECT_EQ(info.deltaServers.size(), 1u);
    EXPECT_EQ(info.baseServers.size(), 1u);
    EXPECT_EQ(job->GetFoundDeltaServer(), executive.servers[0]);
    EXPECT_EQ(job->GetFoundBaseServer(), ServerAddress{});
}

TEST_F(QueryJobFixture, FollowUpQueryWithoutAnswerKeepsWhatWasSet)
{
    // uidBase equals the job's uid, so the job runs as a follow-up; the base server is Absent, so
    // nothing arrives and the information set beforehand comes back unchanged.
    const PackageInfo known = KnownDelta(uid);
    auto job = MakeJob(JobType::DownloadQuery);
    job->SetPackageInfo(known);
    job->SetServer(Absent(L"base"));
    job->SetDeltaServer(Present(L"delta"));
    Run(*job);
    EXPECT_EQ(ServersAsked(), 1u); // a follow-up never asks the delta server
    EXPECT_EQ(job->GetPackageInfo(), known);
}

// The base fields come from the base server's answer, while isDelta, uidDelta, deltaName and the
// delta server list stay as they were known. The found delta server stays empty, and the executive
// is asked no presence question.
TEST_F(QueryJobFixture, FollowUpQueryTakesOnlyTheBaseSide)
{
    const PackageInfo known = KnownDelta(uid);
    auto job = MakeJob(JobType::DownloadQuery);
    job->SetPackageInfo(known);
    job->SetServer(Present(L"base"));
    Run(*job);
    const PackageInfo& info = job->GetPackageInfo();
    EXPECT_TRUE(info.isDelta);
    EXPECT_EQ(info.uidDelta, known.uidDelta);
    EXPECT_EQ(info.deltaName, L"Known delta");
    EXPECT_TRUE(info.basePackageFound);
    EXPECT_EQ(info.baseSize, 44040192u);
    // Only the last 10 characters of the simulated server's base name are compared.
    EXPECT_EQ(info.baseName.substr(info.baseName.size() - 10), L"' supermap");
    EXPECT_EQ(info.deltaServers, known.deltaServers);
    EXPECT_EQ(info.baseServers.size(), 1u);
    EXPECT_EQ(job->GetFoundBaseServer(), Present(L"base"));
    EXPECT_EQ(job->GetFoundDeltaServer(), ServerAddress{});
    EXPECT_TRUE(executive.PresenceQuestions().empty());
}

TEST(QueryAnswers, MergeKeepsOrderAndDropsExactRepeatsOnly)
{
    PackageInfo info;
    const std::vector<PackageInfo> answers = {
        Answer({L"ftp://a/p", L"ftp://b/p"}, {L"ftp://a/d"}, L"Second"),
        Answer({L"ftp://b/p", L"FTP://A/p", L"ftp://c/p"}, {L"ftp://a/d", L"ftp://c/d"}, L"Third"),
    };
    TakeFirstAnswer(info, answers[0], false);
    EXPECT_EQ(info.baseName, L"Second");
    EXPECT_TRUE(info.deltaServers.empty());
    MergeServerLists(info, answers);
    EXPECT_EQ(info.baseName, L"Second");
    EXPECT_EQ(info.baseServers,
              (std::vector<std::wstring>{L"ftp://a/p", L"ftp://b/p", L"FTP://A/p", L"ftp://c/p"}));
    EXPECT_EQ(info.deltaServers, (std::vector<std::wstring>{L"ftp://a/d", L"ftp://c/d"}));
}

TEST(QueryAnswers, FollowUpKeepsTheKnownDeltaServersInFront)
{
    PackageInfo info = Answer({L"old"}, {L"ftp://known/d"}, L"Delta");
    info.isDelta = true;
    info.deltaName = L"Delta";
    const PackageInfo base = Answer({L"ftp://x/p"}, {L"ftp://other/d"}, L"Base");
    TakeFirstAnswer(info, base, true);
    MergeServerLists(info, {base});
    EXPECT_TRUE(info.isDelta);
    EXPECT_EQ(info.deltaName, L"Delta");
    EXPECT_EQ(info.baseName, L"Base");
    EXPECT_EQ(info.baseAuthor, L"Base author");
    EXPECT_EQ(info.baseServers, std::vector<std::wstring>{L"ftp://x/p"});
    EXPECT_EQ(info.deltaServers, (std::vector<std::wstring>{L"ftp://known/d", L"ftp://other/d"}));
}

// The queries of accepted downloads have workers of their own: with every package-query worker
// busy and more package queries waiting, a download's query runs at once and ends before the
// waiting package query.
TEST_F(QueryJobFixture, DownloadQueriesDoNotWaitBehindPackageQueries)
{
    // The query's wait is what keeps a worker busy here.
    CDummyNetworkPlugin::SetDelays(1000ms, 1ms);
    executive.servers = {Present(L"one")};
    // One worker for package queries and one for download queries. With a 1000ms query delay,
    // "running" holds the only package-query worker and "waiting" queues behind it, while the
    // download query takes its own worker, so "waiting" has to be the last to finish.
    CJobFactory oneWorkerEach(&executive, 1, 1);
    const auto make = [&](JobType type) {
        std::unique_ptr<IJob> job = oneWorkerEach.CreateJob(type, uid, L"/tmp/queries");
        job->Start();
        return job;
    };
    const auto running = make(JobType::Query);
    const auto waiting = make(JobType::Query);
    const auto download = make(JobType::DownloadQuery);
    ASSERT_TRUE(executive.WaitForFinished(3, 30s));
    const auto finished = executive.FinishedJobs();
    EXPECT_EQ(finished.back(), waiting.get());
    // Each job is stopped before its unique_ptr destroys it at the end of the test.
    for (IJob* job : {running.get(), waiting.get(), download.get()}) {
        job->Stop();
    }
}
