// Servers that stop answering: a cancel, pause or stop reaches every request of the libcurl
// plug-ins within two seconds, probes included, and an archive transfer that receives nothing
// fails after the stall limit instead of waiting for ever.
#include <chrono>
#include <map>
#include <memory>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "packagedownloadservice/jobs/jobpool.h"
#include "packagedownloadservice/jobs/queryjob.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "plugins/curlpluginbase.h"
#include "plugins/pluginfactory.h"
#include "tests/plugins/curl_test_support.h"
#include "tests/plugins/stalling_peer.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/child_process.h"
#include "tests/support/scratch_folder.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The upper bound on the time from a cancel, pause or stop request to the effect being seen.
constexpr auto kPrompt = 2s;
// A task that outlives this is cancelled, so that a failing test still ends.
constexpr auto kTaskBound = 20s;

// Selects which of the job's two end requests Ask sends.
enum class Request
{
    Cancel,
    Stop,
};

class CurlStall : public ::testing::Test
{
protected:
    // Jobs report to the fixture's executive unless a recorder is given, and they use the
    // fixture's temporary folder.
    std::unique_ptr<CurlTestJob> Job(JobType type, RecordingExecutive* recorder = nullptr)
    {
        auto job = std::make_unique<CurlTestJob>(type, uid, recorder ? recorder : &executive);
        job->SetTemporaryFolder(NarrowToWide(temporary.path().string()));
        return job;
    }
    static ServerAddress Entry(const std::wstring& url)
    {
        ServerAddress entry{url, {}};
        entry.SetProperty(L"VerifyPeer", L"false");
        return entry;
    }
    static void Ask(CurlTestJob& job, Request request)
    {
        if (request == Request::Stop) {
            job.RequestStop();
        } else {
            job.RequestCancel();
        }
    }
    // Waits for the task's end; one that is not over within kTaskBound is cancelled first.
    static Clock::duration WaitForEnd(CurlTestJob& job, Clock::time_point since)
    {
        // A stuck task is cancelled rather than left running, so the test ends; the elapsed time
        // then exceeds kPrompt and the timing check fails.
        if (!WaitUntil([&] { return job.Pending() == 0; }, kTaskBound)) {
            job.RequestCancel();
        }
        // The wait includes the plug-in threads, so the returned time covers their whole shutdown.
        job.WaitForPlugins();
        return Clock::now() - since;
    }
    // The package served by a peer that stops after `sent` bytes of its archive.
    std::unique_ptr<StallingPeer> ArchiveStaller(std::size_t sent)
    {
        const ServedPackage package = WritePackage(served.path(), 1000000);
        // The fixture's uid is replaced by the new package's id, so jobs made afterwards ask for
        // this package, and archiveSize becomes the denominator used by ReceivedAllSent.
        uid = package.uid;
        archiveSize = package.archive.size();
        const fs::path folder = served.path() / boost::uuids::to_string(uid);
        // The peer serves the metadata and the archive as read from disk, and cuts the archive off
        // after `sent` bytes.
        return std::make_unique<StallingPeer>(
            std::map<std::string, std::string>{
                {"metadata.mrf", ReadFile(NarrowToWide((folder / "metadata.mrf").string()))},
                {"archive.zip", package.archive}},
            sent);
    }

    // Whether the last progress `recorder` saw counts all `sent` bytes of the archive, that is
    // whether the transfer has taken everything the staller sent and now receives nothing.
    bool ReceivedAllSent(const RecordingExecutive& recorder, std::size_t sent) const
    {
        const auto notifications = recorder.Notifications();
        // For example, 65536 bytes sent of a 262144-byte archive give 25 percent, which is the
        // least progress that counts as all received.
        const double all = 100.0 * static_cast<double>(sent) / static_cast<double>(archiveSize);
        // Well below one byte's share of a smaller chunk.
        return !notifications.empty() && notifications.back().m_Progress >= all - 0.001;
    }

    RecordingExecutive executive;
    ScratchFolder temporary;
    ScratchFolder served;
    boost::uuids::uuid uid = boost::uuids::random_generator()();
    // archiveSize stays zero until ArchiveStaller runs, so ReceivedAllSent needs ArchiveStaller to
    // be called first.
    std::size_t archiveSize = 0;
};

} // namespace

TEST_F(CurlStall, ProbesOfASilentServerEndWithinTwoSecondsOfACancelOrStop)
{
    // The default peer serves nothing; StalledConnections counts the connections it holds without
    // answering.
    const StallingPeer silent;
    struct Case
    {
        const char* scheme;
        JobType type;
        Request request;
        PluginState state;
        PluginFailureReason reason;
    };
    // On cancel, queries end Idle with no failure, while downloads and uploads fail as Cancelled;
    // on stop, downloads and uploads end Stopped with no failure reason.
    const Case cases[] = {
        {"http", JobType::Query, Request::Cancel, PluginState::Idle, PluginFailureReason::None},
        {"https", JobType::Query, Request::Cancel, PluginState::Idle, PluginFailureReason::None},
        {"ftp", JobType::Query, Request::Cancel, PluginState::Idle, PluginFailureReason::None},
        {"http", JobType::Download, Request::Cancel, PluginState::Failed,
         PluginFailureReason::Cancelled},
        {"ftp", JobType::Download, Request::Cancel, PluginState::Failed,
         PluginFailureReason::Cancelled},
        {"https", JobType::Download, Request::Stop, PluginState::Stopped,
         PluginFailureReason::None},
        {"ftp", JobType::Upload, Request::Cancel, PluginState::Failed,
         PluginFailureReason::Cancelled},
        {"ftp", JobType::Upload, Request::Stop, PluginState::Stopped, PluginFailureReason::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + std::to_string(static_cast<int>(c.type)) +
                     (c.request == Request::Stop ? " stop" : " cancel"));
        auto job = Job(c.type);
        job->MarkRunning();
        const ServerAddress server = Entry(silent.Url(c.scheme, "/maps"));
        auto plugin = c.type == JobType::Query      ? CreateQueryPlugin(job.get(), server)
                      : c.type == JobType::Download ? CreateDownloadPlugin(job.get(), server)
                                                    : CreateUploadPlugin(job.get(), server);
        ASSERT_NE(plugin, nullptr);
        // The count is taken before the start, so the wait below sees this case's own connection
        // and not one left over from an earlier case.
        const std::size_t connected = silent.StalledConnections();
        StartPluginTask(*job, *plugin);
        // The request waits on the silent server.
        ASSERT_TRUE(WaitUntil([&] { return silent.StalledConnections() > connected; }, 10s));
        const auto asked = Clock::now();
        Ask(*job, c.request);
        EXPECT_LT(WaitForEnd(*job, asked), kPrompt);
        EXPECT_EQ(plugin->GetState(), c.state);
        EXPECT_EQ(plugin->GetFailureReason(), c.reason);
        // Only the stopped download must leave a resumable state: its localAddress names a regular
        // file from which a fresh job can restore.
        if (c.type == JobType::Download && c.request == Request::Stop) {
            // The saved state names an archive that a resumed download continues.
            const auto state = plugin->SaveState();
            EXPECT_TRUE(
                fs::is_regular_file(WideToNarrow(state.get<std::wstring>(L"localAddress"))));
            CurlTestJob resumed(JobType::Download, uid, &executive);
            EXPECT_NE(RestoreDownloadPlugin(&resumed, state), nullptr);
        }
    }
}

TEST_F(CurlStall, StoppingAQueryJobAbandonsItsSilentServers)
{
    const StallingPeer silent;
    executive.servers = {Entry(silent.Url("http")), Entry(silent.Url("ftp"))};
    // The query job gets a pool of size one and two silent entries, one HTTP and one FTP.
    CJobPool pool(1);
    CQueryJob job(JobType::Query, uid, &executive, pool);
    job.SetTemporaryFolder(NarrowToWide(temporary.path().string()));
    job.Start();
    ASSERT_TRUE(WaitUntil([&] { return silent.StalledConnections() > 0; }, 10s));
    const auto asked = Clock::now();
    job.Stop();
    // Stop is timed by itself, and the state is checked as soon as Stop returns.
    EXPECT_LT(Clock::now() - asked, kPrompt);
    EXPECT_EQ(job.GetState(), JobState::Idle);
}

TEST_F(CurlStall, ATransferOfAStalledArchiveEndsWithinTwoSecondsOfARequest)
{
    // The archive stalls after its first 65536 bytes; the same peer serves both rounds of the
    // loop.
    const auto peer = ArchiveStaller(65536);
    for (Request request : {Request::Cancel, Request::Stop}) {
        SCOPED_TRACE(request == Request::Stop ? "stop" : "cancel");
        RecordingExecutive recorder;
        auto job = Job(JobType::Download, &recorder);
        job->MarkRunning();
        auto plugin = CreateDownloadPlugin(job.get(), Entry(peer->Url("http")));
        ASSERT_NE(plugin, nullptr);
        StartPluginTask(*job, *plugin);
        // The request is sent only once all 65536 bytes have been counted, so the transfer is
        // known to be waiting on silence.
        ASSERT_TRUE(WaitUntil([&] { return ReceivedAllSent(recorder, 65536); }, 10s));
        const auto asked = Clock::now();
        Ask(*job, request);
        EXPECT_LT(WaitForEnd(*job, asked), kPrompt);
        if (request == Request::Stop) {
            EXPECT_EQ(plugin->GetState(), PluginState::Stopped);
            // The stopped plug-in keeps exactly the byte count the peer sent, for a later resume.
            EXPECT_EQ(plugin->SaveState().get<std::uint64_t>(L"totalDownloadedSize"), 65536u);
        } else {
            EXPECT_EQ(plugin->GetState(), PluginState::Failed);
            EXPECT_EQ(plugin->GetFailureReason(), PluginFailureReason::Cancelled);
        }
    }
}

TEST_F(CurlStall, APauseReachesATransferThatReceivesNothing)
{
    const auto peer = ArchiveStaller(65536);
    auto job = Job(JobType::Download);
    job->MarkRunning();
    auto plugin = CreateDownloadPlugin(job.get(), Entry(peer->Url("http")));
    ASSERT_NE(plugin, nullptr);
    StartPluginTask(*job, *plugin);
    // The pause is requested during the archive transfer, after the state has reached Downloading
    // and all sent bytes have arrived.
    ASSERT_TRUE(
        WaitForState(executive, static_cast<std::int32_t>(DownloadProgressState::Downloading)));
    ASSERT_TRUE(WaitUntil([&] { return ReceivedAllSent(executive, 65536); }, 10s));
    const auto asked = Clock::now();
    job->SetPauseRequest(true);
    EXPECT_TRUE(WaitUntil([&] { return job->IsPaused(); }, 5s));
    // The pause must take effect while no data arrives, and the last notification must then report
    // Paused.
    EXPECT_LT(Clock::now() - asked, kPrompt);
    EXPECT_EQ(executive.Notifications().back().m_State,
              static_cast<std::int32_t>(DownloadProgressState::Paused));
    // The paused task is then cancelled so that the test ends.
    job->RequestCancel();
    WaitForEnd(*job, Clock::now());
}

TEST_F(CurlStall, AnArchiveTransferThatReceivesNothingFailsAfterTheStallLimit)
{
    struct ShortStallLimit
    {
        // The stall limit is shortened for this test only; the destructor sets it to 60 seconds
        // again even when an assertion returns early.
        ShortStallLimit() { CCURLPluginBase::SetStallTimeout(3s); }
        ~ShortStallLimit() { CCURLPluginBase::SetStallTimeout(60s); }
    } limit;
    const auto peer = ArchiveStaller(65536);
    // Paused for longer than the limit: a paused transfer is not stalled.
    auto job = Job(JobType::Download);
    job->MarkRunning();
    ScopedCapturingLog log;
    auto plugin = CreateDownloadPlugin(job.get(), Entry(peer->Url("http")));
    ASSERT_NE(plugin, nullptr);
    const auto started = Clock::now();
    // The task starts paused, so the stall limit is tested against time spent paused.
    ASSERT_TRUE(StartPaused(*job, *plugin, executive));
    // The time paused is what is tested: longer than the limit, and the task still runs.
    std::this_thread::sleep_for(4s);
    // After four seconds paused, which is longer than the three-second limit, the task is still
    // pending.
    EXPECT_EQ(job->Pending(), 1);
    job->SetPauseRequest(false);
    const auto elapsed = WaitForEnd(*job, started);
    EXPECT_EQ(plugin->GetState(), PluginState::Failed);
    EXPECT_EQ(plugin->GetFailureReason(), PluginFailureReason::TransferFailed);
    // The elapsed time includes four seconds paused plus the three-second stall after resuming, so
    // seven seconds is the least possible; twelve leaves room for start-up.
    EXPECT_GE(elapsed, 7s);
    EXPECT_LT(elapsed, 12s);
    EXPECT_TRUE(log->Contains("No data received for 3 seconds!", "[PC]"));
    // Error 28 is libcurl's timeout code, which the log reports after the stall message.
    EXPECT_TRUE(log->Contains("CURL transfer failed wih error 28", "[PC]"));
    // What arrived stays in the local file.
    const std::string archive = ReadFile(
        NarrowToWide((served.path() / boost::uuids::to_string(uid) / "archive.zip").string()));
    // Only the first 65536 bytes are compared, because only those were sent.
    EXPECT_EQ(ReadFile(job->GetLocalFile()).substr(0, 65536), archive.substr(0, 65536));
}
