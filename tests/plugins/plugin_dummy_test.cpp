// The simulated server: canned query answers, counted transfers that honour the job's
// cancel, pause and stop requests, and its saved state.
#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <boost/filesystem/directory.hpp>

#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "plugins/dummynetworkplugin.h"
#include "plugins/pluginfactory.h"
#include "tests/plugins/plugin_test_jobs.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/child_process.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

namespace {

// The threads of this process.
std::set<std::string> Threads()
{
    // Each entry under /proc/self/task is named by a thread id, so the set can be diffed before
    // and after a plug-in starts. This works only on Linux.
    std::set<std::string> threads;
    for (const auto& task : boost::filesystem::directory_iterator("/proc/self/task")) {
        threads.insert(task.path().filename().string());
    }
    return threads;
}

// How often the given threads of this process have gone to sleep of their own accord: a
// plug-in's thread that waits between its steps adds one per step.
std::uint64_t Sleeps(const std::set<std::string>& threads)
{
    // The voluntary_ctxt_switches values of the given threads are summed. A thread that has exited
    // leaves its status file unreadable, so getline fails at once and that thread adds nothing.
    // std::stoull skips the whitespace after the key.
    std::uint64_t sleeps = 0;
    for (const std::string& thread : threads) {
        std::ifstream status("/proc/self/task/" + thread + "/status");
        const std::string key = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);) {
            if (line.compare(0, key.size(), key) == 0) {
                sleeps += std::stoull(line.substr(key.size()));
            }
        }
    }
    return sleeps;
}

// The address defaults to a dummy scheme with no properties, which is enough for the factory to
// pick CDummyNetworkPlugin.
ServerAddress Dummy(std::map<std::wstring, std::wstring> properties = {},
                    const std::wstring& address = L"dummy://maps.example")
{
    return ServerAddress{address, std::move(properties)};
}

struct DummyFixture : ::testing::Test
{
    RecordingExecutive executive;
    boost::uuids::uuid uid = boost::uuids::random_generator()();

    // SetDelays is a class-wide setting. It is shortened for each test and restored in the
    // destructor, so short delays do not carry over into code run after the fixture.
    DummyFixture() { CDummyNetworkPlugin::SetDelays(5ms, 1ms); }
    ~DummyFixture() override { CDummyNetworkPlugin::SetDelays(3000ms, 100ms); }

    // Starts the job type's task and waits for its end as a job does.
    static void Run(TestTransferJob& job, IPlugin& plugin) { RunPluginTask(job, plugin); }

    // The query job is run to its end and the plug-in's package info is returned. The failure
    // reason must be None whether the query succeeded or failed.
    PackageInfo Query(const ServerAddress& server, PluginState expected)
    {
        TestTransferJob job(JobType::Query, uid, &executive);
        CDummyNetworkPlugin plugin(&job, server);
        Run(job, plugin);
        EXPECT_EQ(plugin.GetState(), expected);
        EXPECT_EQ(plugin.GetFailureReason(), PluginFailureReason::None);
        return plugin.GetPackageInfo();
    }
};

} // namespace

TEST_F(DummyFixture, FactoryMakesItForDummyAddressesInAnyCase)
{
    TestTransferJob job(JobType::Download, uid, &executive);
    // The scheme is matched in any letter case and regardless of the path. All three creators
    // return the dummy class for it.
    for (const std::wstring address : {L"dummy://a", L"DUMMY://a", L"Dummy://a/b"}) {
        const ServerAddress server = Dummy({}, address);
        EXPECT_NE(dynamic_cast<CDummyNetworkPlugin*>(CreateQueryPlugin(&job, server).get()),
                  nullptr);
        EXPECT_NE(dynamic_cast<CDummyNetworkPlugin*>(CreateDownloadPlugin(&job, server).get()),
                  nullptr);
        EXPECT_NE(dynamic_cast<CDummyNetworkPlugin*>(CreateUploadPlugin(&job, server).get()),
                  nullptr);
    }
}

TEST_F(DummyFixture, QueryAnswers)
{
    ScopedCapturingLog log;
    // Only the exact value "true" counts: "True" fails. forceDelta without forcePresent also
    // fails. Both failed queries return an empty PackageInfo, and each still logs one "querying.."
    // and one "..done" line under [PD].
    EXPECT_EQ(Query(Dummy({{L"forcePresent", L"True"}}), PluginState::Failed), PackageInfo{});
    EXPECT_EQ(Query(Dummy({{L"forceDelta", L"true"}}), PluginState::Failed), PackageInfo{});
    EXPECT_EQ(log->Matching("CDummyNetworkPlugin: querying..", "[PD]").size(), 2u);
    EXPECT_EQ(log->Matching("CDummyNetworkPlugin: ..done", "[PD]").size(), 2u);

    // With forcePresent alone, the answer describes a base package carrying the job's uid. The
    // download size is the size divided by 1024 (44040192 / 1024 = 43008), and the base name is
    // derived from the author.
    const PackageInfo base = Query(Dummy({{L"forcePresent", L"true"}}), PluginState::Succeeded);
    EXPECT_FALSE(base.isDelta);
    EXPECT_EQ(base.uidBase, uid);
    EXPECT_TRUE(base.basePackageFound);
    EXPECT_EQ(base.baseSize, 44040192u);
    EXPECT_EQ(base.baseDownloadSize, 43008u);
    ASSERT_EQ(base.baseServers.size(), 1u);
    EXPECT_EQ(base.baseServers[0].rfind(L"dummy://", 0), 0u);
    EXPECT_EQ(base.baseName, base.baseAuthor + L"' supermap");
    EXPECT_EQ(base.baseDescription, L"A super map");
    EXPECT_TRUE(base.uidDelta.is_nil());
    EXPECT_FALSE(base.deltaPackageFound);
    EXPECT_TRUE(base.deltaServers.empty());
    EXPECT_TRUE(base.deltaName.empty());

    // With both flags, the job's uid becomes uidDelta and a different non-nil uidBase is made. The
    // base side is still reported. The delta server differs from the base server and ends in
    // /metadata.mrf; again 698351616 / 1024 = 681984.
    const PackageInfo delta = Query(Dummy({{L"forcePresent", L"true"}, {L"forceDelta", L"true"}}),
                                    PluginState::Succeeded);
    EXPECT_TRUE(delta.isDelta);
    EXPECT_EQ(delta.uidDelta, uid);
    EXPECT_FALSE(delta.uidBase.is_nil());
    EXPECT_NE(delta.uidBase, uid);
    EXPECT_EQ(delta.baseSize, 44040192u);
    EXPECT_EQ(delta.deltaSize, 698351616u);
    EXPECT_EQ(delta.deltaDownloadSize, 681984u);
    ASSERT_EQ(delta.deltaServers.size(), 1u);
    EXPECT_NE(delta.deltaServers[0], delta.baseServers[0]);
    EXPECT_EQ(delta.deltaServers[0].substr(delta.deltaServers[0].size() - 13), L"/metadata.mrf");
    EXPECT_EQ(delta.deltaName, L"Supermap delta");
    EXPECT_EQ(delta.deltaAuthor, L"Auch " + delta.baseAuthor);
    EXPECT_EQ(delta.deltaDescription, L"A superb delta");
}

TEST_F(DummyFixture, DownloadCountsTo100PercentInHalfSteps)
{
    TestTransferJob job(JobType::Download, uid, &executive);
    // Even with the large downloadTime property, the run gives 201 reports: progress from 0 to 100
    // in steps of 0.5 is 100 / 0.5 + 1 reports, all in state 3 with value 500.
    CDummyNetworkPlugin plugin(&job, Dummy({{L"downloadTime", L"99999999999"}}));
    Run(job, plugin);
    EXPECT_EQ(plugin.GetState(), PluginState::Succeeded);
    const auto sent = executive.Notifications();
    ASSERT_EQ(sent.size(), 201u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].m_UID, uid);
        EXPECT_EQ(sent[i].m_State, 3);
        EXPECT_FLOAT_EQ(sent[i].m_Progress, static_cast<float>(i) * 0.5f);
        EXPECT_EQ(sent[i].m_ProgressValue, 500u);
        EXPECT_EQ(sent[i].m_Name, L"Test package");
    }
}

// A save sets both the stop and the interrupt request: the transfer must end resumable.
TEST_F(DummyFixture, TransferEndsOnRequestWithinAStep)
{
    struct Case
    {
        JobType type;
        bool save;
        PluginState state;
        PluginFailureReason reason;
    };
    // A cancel ends the transfer as Failed/Cancelled. A save ends it as Stopped with no failure
    // reason, for both directions.
    const Case cases[] = {
        {JobType::Download, false, PluginState::Failed, PluginFailureReason::Cancelled},
        {JobType::Download, true, PluginState::Stopped, PluginFailureReason::None},
        {JobType::Upload, false, PluginState::Failed, PluginFailureReason::Cancelled},
        {JobType::Upload, true, PluginState::Stopped, PluginFailureReason::None},
    };
    // The delays change for this test only; the fixture's destructor restores the defaults
    // afterwards.
    CDummyNetworkPlugin::SetDelays(5ms, 100ms);
    for (const Case& c : cases) {
        // A fresh executive for each case keeps each case's notification count separate. It hides
        // the fixture's member.
        RecordingExecutive executive;
        TestTransferJob job(c.type, uid, &executive);
        job.MarkRunning();
        CDummyNetworkPlugin plugin(&job, Dummy());
        job.ExpectPlugins(1);
        c.type == JobType::Upload ? plugin.StartUpload() : plugin.StartDownload();
        // Two reports are awaited so that the request lands while the transfer is under way.
        ASSERT_TRUE(executive.WaitForNotifications(2, 5s));
        const auto requested = std::chrono::steady_clock::now();
        if (c.save) {
            EXPECT_TRUE(job.RequestSave());
        } else {
            job.RequestCancel();
        }
        job.WaitForPlugins();
        // The end must come within a second and before 20 reports, far short of the 201 of a full
        // run.
        EXPECT_LT(std::chrono::steady_clock::now() - requested, 1s);
        EXPECT_EQ(plugin.GetState(), c.state);
        EXPECT_EQ(plugin.GetFailureReason(), c.reason);
        EXPECT_LT(executive.NotificationCount(), 20u);
    }
}

TEST_F(DummyFixture, PausedUploadReportsThePauseOnceAndResumesWhereItWas)
{
    TestTransferJob job(JobType::Upload, uid, &executive);
    CDummyNetworkPlugin plugin(&job, Dummy());
    job.ExpectPlugins(1);
    // Threads that appear after the start but not before it are taken to be the plug-in's worker.
    const std::set<std::string> before = Threads();
    plugin.StartUpload();
    ASSERT_TRUE(executive.WaitForNotifications(20, 5s));
    std::set<std::string> pluginThreads;
    for (const std::string& thread : Threads()) {
        if (before.count(thread) == 0) {
            pluginThreads.insert(thread);
        }
    }
    job.SetPauseRequest(true);
    // The pause has been taken up once the newest report is in state 4.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto sent = executive.Notifications();
            return sent.back().m_State == 4;
        },
        5s));
    // The pause report is the last one: nothing follows it while the job stays paused, for
    // fifty of the plug-in's steps.
    const std::size_t whilePaused = executive.NotificationCount();
    // If no plug-in thread were found, Sleeps would stay at 0 and the wait would time out, hence
    // the check. Fifty more voluntary sleeps show the worker kept stepping while it sent nothing.
    const std::uint64_t sleeps = Sleeps(pluginThreads);
    ASSERT_FALSE(pluginThreads.empty());
    EXPECT_TRUE(WaitUntil([&] { return Sleeps(pluginThreads) >= sleeps + 50; }, 20s));
    EXPECT_EQ(executive.NotificationCount(), whilePaused);
    job.SetPauseRequest(false);
    job.WaitForPlugins();
    EXPECT_EQ(plugin.GetState(), PluginState::Succeeded);

    const auto sent = executive.Notifications();
    // 202 reports: the 201 progress steps plus the single pause report.
    ASSERT_EQ(sent.size(), 202u);
    std::size_t pausedAt = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (sent[i].m_State == 4) {
            EXPECT_EQ(pausedAt, 0u) << "a second pause report";
            pausedAt = i;
        } else {
            EXPECT_EQ(sent[i].m_State, 3);
        }
        // Every upload report carries size 0.
        EXPECT_EQ(sent[i].m_Size, 0u);
    }
    ASSERT_GT(pausedAt, 0u);
    // The pause report repeats the last progress, and the next report is 0.5 further on. So the
    // upload resumed without losing or repeating a step.
    EXPECT_FLOAT_EQ(sent[pausedAt].m_Progress, sent[pausedAt - 1].m_Progress);
    EXPECT_FLOAT_EQ(sent[pausedAt + 1].m_Progress, sent[pausedAt - 1].m_Progress + 0.5f);
}

TEST_F(DummyFixture, SavedStateRestoresTheServerAndForcePresent)
{
    TestTransferJob job(JobType::Download, uid, &executive);
    ServerAddress server = Dummy({{L"forcePresent", L"true"}, {L"forceDelta", L"true"}});
    CDummyNetworkPlugin plugin(&job, server);
    // The saved tree holds remoteAddress, forcePresent and serverAddress. Restoring it gives an
    // equal server and saves back to an identical tree, and it restores as an upload too.
    const auto state = plugin.SaveState();
    EXPECT_EQ(state.get<std::wstring>(L"remoteAddress"), server.m_Address);
    EXPECT_EQ(state.get<std::wstring>(L"forcePresent"), L"true");
    EXPECT_EQ(ServerAddress::Load(state.get_child(L"serverAddress")), server);

    auto restored = RestoreDownloadPlugin(&job, state);
    ASSERT_NE(dynamic_cast<CDummyNetworkPlugin*>(restored.get()), nullptr);
    EXPECT_EQ(restored->GetServerAddress(), server);
    EXPECT_EQ(restored->SaveState(), state);
    EXPECT_NE(dynamic_cast<CDummyNetworkPlugin*>(RestoreUploadPlugin(&job, state).get()), nullptr);

    // A restored download counts again from the first step.
    Run(job, *restored);
    // 201 reports starting at 0 show that the restored plug-in carries no progress over.
    EXPECT_EQ(restored->GetState(), PluginState::Succeeded);
    EXPECT_EQ(executive.NotificationCount(), 201u);
    EXPECT_FLOAT_EQ(executive.Notifications().front().m_Progress, 0.0f);
}

TEST_F(DummyFixture, StateWithoutForcePresentIsNotRestored)
{
    TestTransferJob job(JobType::Download, uid, &executive);
    // Without forcePresent, the restore returns null instead of throwing, and the failure is
    // logged under [PF].
    auto state = CDummyNetworkPlugin(&job, Dummy()).SaveState();
    state.erase(L"forcePresent");
    ScopedCapturingLog log;
    EXPECT_FALSE(RestoreDownloadPlugin(&job, state));
    EXPECT_TRUE(log->Contains("Exception creating download plugin! '", "[PF]"));
}
