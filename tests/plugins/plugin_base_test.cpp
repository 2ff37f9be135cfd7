// What every plug-in class inherits: the end of a task reported exactly once, the saved
// server entry and the package information filled from a metadata file.
#include <atomic>
#include <stdexcept>

#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "plugins/iplugin.h"
#include "tests/plugins/plugin_test_jobs.h"

using namespace DAZodOravazore;

namespace {

// Runs `task` as its query, download or upload.
class ScriptedPlugin : public IPlugin
{
public:
    // The job may be null, as in the saved-state and metadata tests below; every instance gets the
    // same scripted address with one "user" property, so the saved-state test can compare against
    // GetServerAddress.
    ScriptedPlugin(CJob* job, std::function<void(ScriptedPlugin&)> task)
        : IPlugin(job, ServerAddress{L"dummy://scripted", {{L"user", L"anna"}}}),
          m_Script(std::move(task))
    {
    }
    // m_Thread goes to JoinWorker before the member is destroyed, because a std::thread that is
    // still joinable at destruction calls std::terminate.
    ~ScriptedPlugin() override { JoinWorker(m_Thread); }
    // All three starts run the same script through Launch. The only thing they change is the
    // PluginTask that GetTask later reports.
    void StartQuery() override { Launch(PluginTask::Query); }
    void StartDownload() override { Launch(PluginTask::Download); }
    void StartUpload() override { Launch(PluginTask::Upload); }
    PackageInfo GetPackageInfo() override { return m_PackageInfo; }
    using IPlugin::SetPackageInfoFromMetadata;

private:
    void Launch(PluginTask task)
    {
        // StartTask receives the task, the thread slot and a closure over this plug-in. A second
        // start while a worker is still running does not run the script again, but it still
        // reports an end to the job (see SecondStartOnlyReportsAnEnd).
        StartTask(task, m_Thread, [this] { m_Script(*this); });
    }
    std::function<void(ScriptedPlugin&)> m_Script;
    std::thread m_Thread;
};

} // namespace

// Three plug-ins share one job: one script ends normally, one throws a std::exception and one
// throws a non-std value. Pending reaching 0 with three expected shows that each reported exactly
// one end. Both kinds of throw leave the plug-in Failed, and the std::runtime_error is classed as
// UnexpectedError.
TEST(PluginBase, TaskEndIsReportedOnceWhateverPathItTakes)
{
    RecordingExecutive executive;
    TestTransferJob job(JobType::Download, boost::uuids::random_generator()(), &executive);
    ScriptedPlugin succeeds(&job, [](ScriptedPlugin& p) { p.SetState(PluginState::Succeeded); });
    ScriptedPlugin throws(&job, [](ScriptedPlugin&) { throw std::runtime_error("broken"); });
    ScriptedPlugin throwsOther(&job, [](ScriptedPlugin&) { throw 42; });
    // This is set before the starts, because a worker may end and report before the following
    // lines run.
    job.ExpectPlugins(3);
    succeeds.StartDownload();
    throws.StartQuery();
    throwsOther.StartUpload();
    job.WaitForPlugins();
    EXPECT_EQ(job.Pending(), 0);
    EXPECT_EQ(succeeds.GetState(), PluginState::Succeeded);
    EXPECT_EQ(succeeds.GetTask(), PluginTask::Download);
    EXPECT_EQ(throws.GetState(), PluginState::Failed);
    EXPECT_EQ(throws.GetFailureReason(), PluginFailureReason::UnexpectedError);
    EXPECT_EQ(throws.GetTask(), PluginTask::Query);
    EXPECT_EQ(throwsOther.GetState(), PluginState::Failed);
    EXPECT_EQ(throwsOther.GetTask(), PluginTask::Upload);
}

TEST(PluginBase, SecondStartOnlyReportsAnEnd)
{
    RecordingExecutive executive;
    TestTransferJob job(JobType::Download, boost::uuids::random_generator()(), &executive);
    std::atomic<bool> release{false};
    std::atomic<int> runs{0};
    // The script counts its runs and spins until release is set. That keeps the first task running
    // while the second start arrives.
    ScriptedPlugin plugin(&job, [&](ScriptedPlugin& p) {
        ++runs;
        while (!release) {
            std::this_thread::yield();
        }
        p.SetState(PluginState::Succeeded);
    });
    // Two ends are expected: one from the refused StartQuery and one from the download once it is
    // released.
    job.ExpectPlugins(2);
    plugin.StartDownload();
    plugin.StartQuery();
    // One end is already in while the download still spins, so the refused second start reported
    // at once.
    EXPECT_EQ(job.Pending(), 1);
    release = true;
    job.WaitForPlugins();
    // One run, and the task is still Download: the second start neither ran the script nor
    // replaced the recorded task.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(plugin.GetTask(), PluginTask::Download);
    EXPECT_EQ(plugin.GetState(), PluginState::Succeeded);
}

TEST(PluginBase, SavedStateHoldsTheServerEntry)
{
    ScriptedPlugin plugin(nullptr, [](ScriptedPlugin&) {});
    // The saved tree holds exactly one child, "serverAddress", which loads back equal to the
    // plug-in's address.
    const auto state = plugin.SaveState();
    EXPECT_EQ(ServerAddress::Load(state.get_child(L"serverAddress")), plugin.GetServerAddress());
    EXPECT_EQ(state.size(), 1u);
}

TEST(PluginBase, PackageInfoFromMetadataFillsOneSide)
{
    ScriptedPlugin plugin(nullptr, [](ScriptedPlugin&) {});
    boost::uuids::random_generator random;
    const auto base = random();
    const auto delta = random();
    // With isDelta false, only the base side is filled. Server addresses accumulate over calls,
    // while size, download size and name take the last call's values (200, 20, "Second"). The
    // delta uid passed in is not stored, so uidDelta stays nil.
    plugin.SetPackageInfoFromMetadata(false, base, delta, L"ftp://a/m.mrf", 100, 10, "Nord\xC3\xA9",
                                      "Anna", "Hills");
    plugin.SetPackageInfoFromMetadata(false, base, delta, L"ftp://b/m.mrf", 200, 20, "Second", "Bo",
                                      "Dales");
    PackageInfo info = plugin.GetPackageInfo();
    EXPECT_FALSE(info.isDelta);
    EXPECT_EQ(info.uidBase, base);
    EXPECT_TRUE(info.uidDelta.is_nil());
    EXPECT_TRUE(info.basePackageFound);
    EXPECT_EQ(info.baseServers, (std::vector<std::wstring>{L"ftp://a/m.mrf", L"ftp://b/m.mrf"}));
    EXPECT_EQ(info.baseSize, 200u);
    EXPECT_EQ(info.baseDownloadSize, 20u);
    EXPECT_EQ(info.baseName, L"Second");
    EXPECT_FALSE(info.deltaPackageFound);
    EXPECT_TRUE(info.deltaServers.empty());
    EXPECT_EQ(info.deltaSize, 0u);
    EXPECT_TRUE(info.deltaName.empty());

    // A fresh plug-in with isDelta true fills the delta side and keeps both uids, and the base
    // side stays empty. The narrow name is read as UTF-8: its two escaped bytes come out as the
    // single wide character expected below.
    ScriptedPlugin deltaPlugin(nullptr, [](ScriptedPlugin&) {});
    deltaPlugin.SetPackageInfoFromMetadata(true, base, delta, L"ftp://a/d.mrf", 300, 30,
                                           "Nord\xC3\xA9", "Anna", "Hills");
    info = deltaPlugin.GetPackageInfo();
    EXPECT_TRUE(info.isDelta);
    EXPECT_EQ(info.uidBase, base);
    EXPECT_EQ(info.uidDelta, delta);
    EXPECT_TRUE(info.deltaPackageFound);
    EXPECT_FALSE(info.basePackageFound);
    EXPECT_EQ(info.deltaServers, (std::vector<std::wstring>{L"ftp://a/d.mrf"}));
    EXPECT_EQ(info.deltaSize, 300u);
    EXPECT_EQ(info.deltaDownloadSize, 30u);
    EXPECT_EQ(info.deltaName, L"Nord\u00E9");
    EXPECT_EQ(info.deltaAuthor, L"Anna");
    EXPECT_EQ(info.deltaDescription, L"Hills");
    EXPECT_TRUE(info.baseServers.empty());
}
