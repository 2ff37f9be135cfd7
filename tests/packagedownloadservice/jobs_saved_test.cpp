// Saved download and upload jobs: their entries in the saved jobs file, rebuilding them, and
// a service stop and start with real jobs against simulated servers.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "packagedownloadservice/executive/savedjobsfile.h"
#include "packagedownloadservice/jobs/downloadjob.h"
#include "packagedownloadservice/jobs/jobfactory.h"
#include "packagedownloadservice/jobs/uploadjob.h"
#include "plugins/dummynetworkplugin.h"
#include "tests/packagedownloadservice/deployment_testpackage.h"
#include "tests/packagedownloadservice/executive_environment.h"
#include "tests/packagedownloadservice/executive_fakes.h"
#include "tests/packagedownloadservice/jobs_transfer_support.h"
#include "tests/packagedownloadservice/savedjobs_entries.h"
#include "tests/plugins/stalling_peer.h"
#include "tests/support/child_process.h"
#include "tests/support/file_inode.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;
using boost::property_tree::wptree;
namespace fs = boost::filesystem;

namespace {

// Returns the child keys in tree order, duplicates included, so the tests can check both the names
// and the order of saved entries.
std::vector<std::wstring> Keys(const wptree& tree)
{
    std::vector<std::wstring> keys;
    for (const auto& child : tree) {
        keys.push_back(child.first);
    }
    return keys;
}

// The real job factory, remembering the jobs it rebuilt in order.
class RecordingJobFactory : public IJobFactory
{
public:
    // Wraps a real CJobFactory bound to the same executive; CreateJob is passed straight through.
    explicit RecordingJobFactory(IExecutive* executive) : m_Factory(executive) {}
    std::unique_ptr<IJob> CreateJob(JobType type, const boost::uuids::uuid& uid,
                                    const std::wstring& folder) override
    {
        return m_Factory.CreateJob(type, uid, folder);
    }
    std::unique_ptr<IJob> RestoreJob(const wptree& entry) override
    {
        // Records the type and uid of each rebuilt job in the order the executive restores them.
        // restored is dereferenced here, so it must be set before the first restore.
        auto job = m_Factory.RestoreJob(entry);
        restored->push_back({job->GetJobType(), job->GetUID()});
        return job;
    }
    // Points to a vector owned by the test, which must outlive every executive using this factory.
    std::vector<std::pair<JobType, boost::uuids::uuid>>* restored = nullptr;

private:
    CJobFactory m_Factory;
};

// Keeps every fake part except the job factory, which is replaced by a callback that builds the
// recording factory. restored is captured by reference, so the caller's vector must outlive the
// executive.
ExecutiveParts RealJobParts(FakeParts& fakes,
                            std::vector<std::pair<JobType, boost::uuids::uuid>>& restored)
{
    ExecutiveParts parts = fakes.Make();
    parts.jobFactory = [&restored](IExecutive* executive) {
        auto factory = std::make_unique<RecordingJobFactory>(executive);
        factory->restored = &restored;
        return factory;
    };
    return parts;
}

struct SavedJobTest : TransferJobFixture
{
    // A download job that ran until it was stopped for saving.
    std::unique_ptr<CDownloadJob> SavedDownload(const boost::uuids::uuid& deltaUid)
    {
        // A nil deltaUid (uuid{}) means the download has no delta. The 20ms step delay keeps the
        // transfer under way long enough for RequestSave to succeed; the short delays are set
        // again before returning so later runs stay fast, and a saved job ends as Persisted.
        auto job = Make<CDownloadJob>(JobType::Download, uid);
        job->SetServer(DummyServer());
        job->SetDeltaUID(deltaUid);
        job->SetDeltaServer(ServerAddress{L"dummy://delta", {{L"password", L"secret"}}});
        PackageInfo info;
        info.baseName = L"Saved map";
        info.baseServers = {L"dummy://packages/base"};
        job->SetPackageInfo(info);
        DAZodOravazore::CDummyNetworkPlugin::SetDelays(5ms, 20ms);
        StartTransfer(*job);
        EXPECT_TRUE(job->RequestSave());
        job->Stop();
        DAZodOravazore::CDummyNetworkPlugin::SetDelays(5ms, 1ms);
        EXPECT_EQ(job->GetResult(), JobResult::Persisted);
        return job;
    }
};

} // namespace

TEST_F(SavedJobTest, DownloadEntryHoldsItsKeysInOrderAndRebuildsTheJob)
{
    const auto delta = boost::uuids::random_generator()();
    // The "delta" key is written only when a delta uid was set, which is why the expected key
    // order differs between the two cases.
    for (const bool withDelta : {true, false}) {
        auto job = SavedDownload(withDelta ? delta : boost::uuids::uuid{});
        wptree entry;
        job->SaveEntry(entry);
        const std::vector<std::wstring> expected =
            withDelta ? std::vector<std::wstring>{L"JobType", L"uid",    L"maxDownloadSpeed",
                                                  L"delta",   L"plugin", L"packageInfo"}
                      : std::vector<std::wstring>{L"JobType", L"uid", L"maxDownloadSpeed",
                                                  L"plugin", L"packageInfo"};
        EXPECT_EQ(Keys(entry), expected);
        EXPECT_EQ(entry.get<int>(L"JobType"), 2);
        EXPECT_EQ(entry.get<std::wstring>(L"uid"), Utf8ToWide(to_string(uid)));
        EXPECT_EQ(Keys(entry.get_child(L"plugin")),
                  (std::vector<std::wstring>{L"serverAddress", L"remoteAddress", L"forcePresent"}));

        // The rebuilt job keeps no server, local file or temporary folder of its own: its resume
        // point lives in the saved "plugin" entry. The delta server, properties included, comes
        // back only when a delta was saved.
        auto rebuilt = factory.RestoreJob(entry);
        auto& download = dynamic_cast<CDownloadJob&>(*rebuilt);
        EXPECT_TRUE(download.IsResumed());
        EXPECT_EQ(download.GetUID(), uid);
        EXPECT_EQ(download.GetResultCode(), 7);
        EXPECT_EQ(download.GetPackageInfo(), job->GetPackageInfo());
        EXPECT_TRUE(download.GetServer().m_Address.empty());
        EXPECT_TRUE(download.GetLocalFile().empty());
        EXPECT_TRUE(download.GetTemporaryFolder().empty());
        EXPECT_EQ(download.GetDeltaUID(), withDelta ? delta : boost::uuids::uuid{});
        EXPECT_EQ(download.GetDeltaServer(), withDelta ? job->GetDeltaServer() : ServerAddress{});

        // The rebuilt job resumes from the saved plug-in state.
        Run(download);
        EXPECT_EQ(download.GetResult(), JobResult::Success);
    }
}

TEST_F(SavedJobTest, EntriesWithoutARequiredKeyAreNotRebuilt)
{
    auto download = SavedDownload(boost::uuids::random_generator()());
    wptree downloadEntry;
    download->SaveEntry(downloadEntry);
    wptree uploadEntry;
    // The upload entry is built by hand with the keys RestoreJob reads, and it reuses the plugin
    // state the download saved.
    uploadEntry.put(L"JobType", 3);
    uploadEntry.put(L"uid", uid);
    uploadEntry.put(L"maxUploadSpeed", 0);
    uploadEntry.put(L"temporaryPackageLocation", (temp.path() / to_string(uid)).wstring());
    uploadEntry.put(L"packageName", L"Saved map");
    DummyServer().Save(uploadEntry.put_child(L"serverAddress", {}));
    uploadEntry.put_child(L"plugin", downloadEntry.get_child(L"plugin"));
    PackageInfo{}.Save(uploadEntry.put_child(L"packageInfo", {}));
    // Both complete entries rebuild first, so each throw in the loop below can only come from the
    // key that loop removes.
    EXPECT_TRUE(factory.RestoreJob(downloadEntry));
    EXPECT_TRUE(factory.RestoreJob(uploadEntry));

    const std::pair<const wptree*, const wchar_t*> required[] = {
        {&downloadEntry, L"uid"},
        {&downloadEntry, L"maxDownloadSpeed"},
        {&downloadEntry, L"delta.uid"},
        {&downloadEntry, L"delta.address"},
        {&downloadEntry, L"plugin"},
        {&downloadEntry, L"packageInfo"},
        {&downloadEntry, L"packageInfo.baseSize"},
        {&uploadEntry, L"uid"},
        {&uploadEntry, L"maxUploadSpeed"},
        {&uploadEntry, L"temporaryPackageLocation"},
        {&uploadEntry, L"packageName"},
        {&uploadEntry, L"serverAddress"},
        {&uploadEntry, L"plugin"},
    };
    // Each case works on a copy of the entry. For a dotted key the parent is the child named
    // before the last dot: for "delta.uid", parent is "delta" and "uid" is erased. For a plain
    // key, rfind gives npos, npos + 1 wraps to 0, and the whole key is erased from the entry
    // itself.
    for (const auto& [original, key] : required) {
        wptree entry = *original;
        const std::wstring text = key;
        const auto dot = text.rfind(L'.');
        wptree& parent = dot == std::wstring::npos ? entry : entry.get_child(text.substr(0, dot));
        parent.erase(text.substr(dot + 1));
        EXPECT_THROW(factory.RestoreJob(entry), boost::property_tree::ptree_error)
            << WideToNarrow(text);
    }
    // The upload's package information is not read.
    uploadEntry.erase(L"packageInfo");
    EXPECT_TRUE(factory.RestoreJob(uploadEntry));
    // A uid present but not parseable as a uuid throws the narrower ptree_bad_data.
    downloadEntry.put(L"uid", L"not a uuid");
    EXPECT_THROW(factory.RestoreJob(downloadEntry), boost::property_tree::ptree_bad_data);
}

TEST(SavedJobs, StopSavesRunningTransfersInListOrderAndTheNextStartResumesThem)
{
    ExecutiveEnvironment env;
    // The 20ms step delay keeps all three transfers running while the executive is stopped.
    DAZodOravazore::CDummyNetworkPlugin::SetDelays(5ms, 20ms);
    const auto first = boost::uuids::random_generator()();
    const auto second = boost::uuids::random_generator()();
    const auto delta = boost::uuids::random_generator()();
    const fs::path package = env.Path("package");
    for (const char* file : {"terrain.ter", "height.lnt"}) {
        ziptest::WriteBytes(package / file, std::string(file) + " data");
    }
    deploytest::WriteMetadata(package, deploytest::PackageDocument{});
    // Both executives share this vector, so the exact list checked after the second start also
    // shows that the first start restored nothing.
    std::vector<std::pair<JobType, boost::uuids::uuid>> restored;
    {
        FakeParts fakes;
        CExecutive executive(RealJobParts(fakes, restored));
        executive.Start(env.ConfigFolder());
        CJobFactory factory(&executive);
        // Jobs are added in the order first, second (with a delta), upload, and the saved file
        // must keep that order as Job_0 to Job_2.
        for (const auto& id : {first, second}) {
            auto job = factory.CreateJob(JobType::Download, id, env.WPath("temp"));
            auto& download = dynamic_cast<CDownloadJob&>(*job);
            download.SetServer(DummyServer());
            if (id == second) {
                download.SetDeltaUID(delta);
            }
            ExecutiveInspector::AddJob(executive, std::move(job));
        }
        auto job = factory.CreateJob(JobType::Upload, {}, env.WPath("temp"));
        auto& upload = dynamic_cast<CUploadJob&>(*job);
        upload.SetServer(DummyServer());
        upload.SetPackageFolder(package.wstring());
        ExecutiveInspector::AddJob(executive, std::move(job));
        // Every transfer is under way.
        for (int wait = 0; wait < 500 && fakes.server->m_Progress < 30; ++wait) {
            std::this_thread::sleep_for(10ms);
        }
        RunBounded("Stop", 20s, [&] { executive.Stop(); });
    }
    // The upload was created with a nil uid but is restored with the package uid from the written
    // metadata, and its packageName is the name given in that metadata.
    const wptree root = ReadSavedJobsFile(env.SavedJobs());
    ASSERT_EQ(Keys(root), (std::vector<std::wstring>{L"Job_0", L"Job_1", L"Job_2"}));
    auto entry = root.begin();
    EXPECT_EQ(entry->second.get<std::wstring>(L"uid"), Utf8ToWide(to_string(first)));
    EXPECT_FALSE(entry->second.get_child_optional(L"delta"));
    ++entry;
    EXPECT_EQ(entry->second.get<std::wstring>(L"delta.uid"), Utf8ToWide(to_string(delta)));
    ++entry;
    EXPECT_EQ(entry->second.get<int>(L"JobType"), 3);
    EXPECT_EQ(entry->second.get<std::wstring>(L"packageName"), L"My.Map");

    DAZodOravazore::CDummyNetworkPlugin::SetDelays(5ms, 1ms);
    FakeParts fakes;
    CExecutive executive(RealJobParts(fakes, restored));
    executive.Start(env.ConfigFolder());
    const auto package_uid = boost::uuids::string_generator()(deploytest::PACKAGE_UID);
    EXPECT_EQ(restored, (std::vector<std::pair<JobType, boost::uuids::uuid>>{
                            {JobType::Download, first},
                            {JobType::Download, second},
                            {JobType::Upload, package_uid}}));
    // Polls for up to 10s until three "[E ]" lines report a Success finish, then counts the
    // downloads and the upload separately.
    for (int wait = 0; wait < 1000 && env.log->Matching("/Success)", "[E ]").size() < 3; ++wait) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(env.log->Matching("JobFinished (Download/Success)", "[E ]").size(), 2u);
    EXPECT_EQ(env.log->Matching("JobFinished (Upload/Success)", "[E ]").size(), 1u);
    // The finished transfers have left the file that kept them while they ran (no client
    // has their results: those stay as finished records).
    for (int wait = 0; wait < 500 && !HoldsNoTransfer(env.SavedJobs()); ++wait) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(HoldsNoTransfer(env.SavedJobs()));
    RunBounded("Stop", 20s, [&] { executive.Stop(); });
    EXPECT_TRUE(HoldsNoTransfer(env.SavedJobs()));
}

// A restored download whose archive was deleted: without its package installed it fails
// (reported as an error); with its package installed (killed after the installation, before its
// saved job was dropped) it ends for the executive to report as installed, and nothing is logged
// as an error.
TEST_F(SavedJobTest, DownloadWhoseArchiveWasDeletedFailsWithOtherFailure)
{
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "installed" : "not installed");
        // everyPackagePresent decides whether the executive reports the package as installed.
        executive.everyPackagePresent = installed;
        // Only lines logged after this index belong to this iteration, so the first pass cannot
        // satisfy the second pass's checks.
        const std::size_t before = log->Lines().size();
        wptree state;
        // The plugin state is built by hand with a local zip that is never created in temp, so the
        // restored download has nothing to resume from.
        ServerAddress{L"\\\\server\\maps\\", {}}.Save(state.put_child(L"serverAddress", {}));
        state.put(L"remoteAddress",
                  L"\\\\server\\maps\\" + Utf8ToWide(to_string(uid)) + L"\\metadata.mrf");
        state.put(L"localAddress", (temp.path() / "deleted.zip").wstring());
        wptree entry;
        entry.put(L"JobType", 2);
        entry.put(L"uid", uid);
        entry.put(L"maxDownloadSpeed", 0);
        entry.put_child(L"plugin", state);
        PackageInfo{}.Save(entry.put_child(L"packageInfo", {}));
        auto job = factory.RestoreJob(entry);
        Run(*job);
        // Both cases end as Failure with the same result code; only the "[PF]" resume message and
        // the Error-level lines depend on whether the package is installed.
        EXPECT_EQ(job->GetResult(), JobResult::Failure);
        EXPECT_EQ(dynamic_cast<CDownloadJob&>(*job).GetResultCode(), 7);
        const auto all = log->Lines();
        const std::vector<CapturedLine> lines(all.begin() + static_cast<std::ptrdiff_t>(before),
                                              all.end());
        const auto logged = [&lines](const std::function<bool(const CapturedLine&)>& match) {
            return std::any_of(lines.begin(), lines.end(), match);
        };
        EXPECT_EQ(logged([](const CapturedLine& line) {
                      return line.logger == "[PF]" &&
                             line.text.find("No locally downloaded file to resume from!") !=
                                 std::string::npos;
                  }),
                  !installed);
        EXPECT_EQ(logged([](const CapturedLine& line) { return line.level == LogLevel::Error; }),
                  !installed);
    }
}

namespace {

// Runs one download from the simulated server (about four seconds) under a real executive and
// calls `running` while it is under way; returns once it has been handled.
void RunDummyDownload(ExecutiveEnvironment& env, const boost::uuids::uuid& uid,
                      const std::function<void()>& running)
{
    // Slow steps keep the download running while running() executes. The loop then waits up to 10s
    // for any Download finish, expects Success, and sets the short delays again before stopping.
    // restored exists only because RealJobParts requires one.
    DAZodOravazore::CDummyNetworkPlugin::SetDelays(5ms, 20ms);
    std::vector<std::pair<JobType, boost::uuids::uuid>> restored;
    FakeParts fakes;
    CExecutive executive(RealJobParts(fakes, restored));
    executive.Start(env.ConfigFolder());
    CJobFactory factory(&executive);
    auto job = factory.CreateJob(JobType::Download, uid, env.WPath("temp"));
    dynamic_cast<CDownloadJob&>(*job).SetServer(DummyServer());
    ExecutiveInspector::AddJob(executive, std::move(job));
    running();
    for (int wait = 0; wait < 1000 && !env.log->Contains("JobFinished (Download/"); ++wait) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(env.log->Contains("JobFinished (Download/Success)"));
    DAZodOravazore::CDummyNetworkPlugin::SetDelays(5ms, 1ms);
    RunBounded("Stop", 20s, [&] { executive.Stop(); });
}

} // namespace

// The file holds a transfer from the moment it runs until it has been handled, so that a crash
// in between loses nothing.
TEST(SavedJobs, RunningTransferIsInTheFileUntilItHasBeenHandled)
{
    ExecutiveEnvironment env;
    const auto uid = boost::uuids::random_generator()();
    RunDummyDownload(env, uid, [&] {
        // Saved at first as accepted (asked for again after a restart), then with the
        // transfer's own resume point.
        wptree saved;
        // The entry counts as transferring once its first child has a "plugin" subtree; before
        // that it is saved only as accepted.
        const auto transferring = [&saved] {
            return !saved.empty() && saved.begin()->second.get_child_optional(L"plugin");
        };
        for (int wait = 0; wait < 500 && !transferring(); ++wait) {
            std::this_thread::sleep_for(10ms);
            // The file can be caught part-written, so a failed read is ignored and retried on the
            // next 10ms tick, for up to 5s.
            try {
                saved = ReadSavedJobsFile(env.SavedJobs());
            } catch (const std::exception&) {
            }
        }
        ASSERT_EQ(Keys(saved), std::vector<std::wstring>{L"Job_0"});
        EXPECT_EQ(saved.begin()->second.get<std::wstring>(L"uid"), Utf8ToWide(to_string(uid)));
        EXPECT_EQ(saved.begin()->second.get<std::wstring>(L"plugin.remoteAddress"),
                  DummyServer().m_Address);
    });
    // Handled, its entry has become the finished record of its result (no client has it).
    const wptree saved = ReadSavedJobsFile(env.SavedJobs());
    // After handling, the single entry is renamed Finished_0 and still carries the job's uid.
    ASSERT_EQ(Keys(saved), std::vector<std::wstring>{L"Finished_0"});
    EXPECT_EQ(saved.begin()->second.get<std::wstring>(L"uid"), Utf8ToWide(to_string(uid)));
}

// A saved jobs file that cannot be written is reported and costs the transfer nothing.
TEST(SavedJobs, FileThatCannotBeWrittenCostsTheTransferNothing)
{
    ExecutiveEnvironment env;
    // Points the configuration's second path into a "missing" folder that the test never creates,
    // so writing the saved jobs file fails. The download must still succeed, which
    // RunDummyDownload checks, and the failure must be logged.
    env.WriteConfig(env.Path("temp"), env.Path("missing") + "/");
    RunDummyDownload(env, boost::uuids::random_generator()(), [] {});
    EXPECT_TRUE(env.log->Contains("Exception trying to write job archive file ('"));
}

// A start that restores the saved transfers leaves their file as it is while nothing a later
// start needs has changed.
TEST(SavedJobs, RestoredTransfersLeaveTheirUnchangedFileInPlace)
{
    ExecutiveEnvironment env;
    // The saved file is compared by inode: if the file were replaced, the inode would change, so
    // an equal inode shows that the restoring start left the file in place.
    const auto identity = [&env] { return InodeOf(env.SavedJobs()); };
    std::vector<std::pair<JobType, boost::uuids::uuid>> restored;
    DAZodOravazore::CDummyNetworkPlugin::SetDelays(5ms, 20ms);
    {
        FakeParts fakes;
        CExecutive executive(RealJobParts(fakes, restored));
        executive.Start(env.ConfigFolder());
        CJobFactory factory(&executive);
        auto job = factory.CreateJob(JobType::Download, boost::uuids::random_generator()(),
                                     env.WPath("temp"));
        dynamic_cast<CDownloadJob&>(*job).SetServer(DummyServer());
        ExecutiveInspector::AddJob(executive, std::move(job));
        for (int wait = 0; wait < 500 && fakes.server->m_Progress < 5; ++wait) {
            std::this_thread::sleep_for(10ms);
        }
        RunBounded("Stop", 20s, [&] { executive.Stop(); });
    }
    const ino_t saved = identity();
    // The first stop must have left a saved file to compare against.
    ASSERT_NE(saved, 0u);

    FakeParts fakes;
    CExecutive executive(RealJobParts(fakes, restored));
    executive.Start(env.ConfigFolder());
    ASSERT_EQ(restored.size(), 1u);
    // The restored download has moved on and the checkpoint has seen it.
    for (int wait = 0; wait < 500 && fakes.server->m_Progress < 5; ++wait) {
        std::this_thread::sleep_for(10ms);
    }
    // Forces any pending checkpoint write before the comparison, so the test cannot pass just
    // because the checkpoint had not run yet.
    ExecutiveInspector::FlushCheckpoint(executive);
    EXPECT_EQ(identity(), saved);
    DAZodOravazore::CDummyNetworkPlugin::SetDelays(5ms, 1ms);
    RunBounded("Stop", 20s, [&] { executive.Stop(); });
}

// A download whose server has not answered yet (a delta made after its base, say) is in the
// file from the moment its job is made, as accepted: a crash then loses nothing, and the next
// start asks for it again.
TEST(SavedJobs, DownloadWhoseServerHasNotAnsweredIsInTheFileAsAccepted)
{
    ExecutiveEnvironment env;
    // The download points at a peer that never answers over http, so the job can never get past
    // asking the server.
    const StallingPeer silent;
    std::vector<std::pair<JobType, boost::uuids::uuid>> restored;
    FakeParts fakes;
    CExecutive executive(RealJobParts(fakes, restored));
    executive.Start(env.ConfigFolder());
    CJobFactory factory(&executive);
    const auto uid = boost::uuids::random_generator()();
    auto job = factory.CreateJob(JobType::Download, uid, env.WPath("temp"));
    ServerAddress server;
    server.m_Address = silent.Url("http");
    dynamic_cast<CDownloadJob&>(*job).SetServer(server);
    ExecutiveInspector::AddJob(executive, std::move(job));
    // Tells the executive that transfer state changed, so it writes the saved jobs file.
    executive.TransferStateChanged();
    // True only for exactly one entry saved with the DownloadQuery type, this uid and no "plugin"
    // subtree; any read or parse failure counts as not yet saved.
    const auto savedAsAccepted = [&] {
        try {
            const wptree saved = ReadSavedJobsFile(env.SavedJobs());
            return saved.size() == 1 &&
                   saved.begin()->second.get<int>(L"JobType") ==
                       static_cast<int>(JobType::DownloadQuery) &&
                   saved.begin()->second.get<std::wstring>(L"uid") == Utf8ToWide(to_string(uid)) &&
                   !saved.begin()->second.get_child_optional(L"plugin");
        } catch (const std::exception&) {
            return false;
        }
    };
    EXPECT_TRUE(WaitUntil(savedAsAccepted, 5000ms));
    RunBounded("Stop", 20s, [&] { executive.Stop(); });
}
