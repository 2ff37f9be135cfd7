// The service's download job driving the HTTP plug-in: a whole download, and one stopped for
// saving, rebuilt from its saved entry and finished.
#include <chrono>
#include <memory>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "packagedownloadservice/jobs/downloadjob.h"
#include "tests/plugins/curl_peers.h"
#include "tests/plugins/curl_test_support.h"
#include "tests/support/scratch_folder.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;

namespace {

struct HttpServer
{
    ScratchFolder root;
    NginxPeer nginx{root.path()};
};

class CurlDownloadJob : public PeerFixture<HttpServer>
{
protected:
    ScratchFolder temporary;

    void Prepare(CDownloadJob& job, const std::string& path) const
    {
        job.SetServer(ServerAddress{s_Servers->nginx.HttpUrl(path), {}});
        job.SetTemporaryFolder(NarrowToWide(temporary.path().string()));
    }

    // Runs the job to its end and returns whether it reported it.
    static bool Finish(CDownloadJob& job, RecordingExecutive& recorder, std::size_t count)
    {
        const bool finished = recorder.WaitForFinished(count, 30s);
        job.Stop();
        return finished;
    }
};

} // namespace

TEST_F(CurlDownloadJob, DownloadsThroughThePlugin)
{
    const ServedPackage package = WritePackage(s_Servers->root.path(), 100000);
    CDownloadJob job(package.uid, &executive);
    Prepare(job, "");
    job.Start();
    ASSERT_TRUE(Finish(job, executive, 1));
    EXPECT_EQ(job.GetResult(), JobResult::Success);
    EXPECT_EQ(job.GetResultCode(), 0);
    EXPECT_EQ(executive.Notifications().back().m_Progress, 100.0f);
    // The job removed its archive after reporting the end.
    EXPECT_TRUE(fs::is_empty(temporary.path()));
}

TEST_F(CurlDownloadJob, StoppedDownloadResumesFromItsSavedEntry)
{
    const ServedPackage package = WritePackage(s_Servers->root.path(), 400000);
    boost::property_tree::wptree entry;
    std::wstring archive;
    {
        RecordingExecutive recorder;
        CDownloadJob job(package.uid, &recorder);
        // The server's throttled path keeps the transfer running long enough to stop it.
        Prepare(job, "/slow");
        job.Start();
        ASSERT_TRUE(WaitUntil(
            [&] {
                const auto notifications = recorder.Notifications();
                return !notifications.empty() && notifications.back().m_State == 3 &&
                       notifications.back().m_Progress > 0;
            },
            10s));
        ASSERT_TRUE(job.RequestSave());
        ASSERT_TRUE(Finish(job, recorder, 1));
        ASSERT_EQ(job.GetResult(), JobResult::Persisted);
        job.SaveEntry(entry);
        archive = job.GetLocalFile();
        EXPECT_TRUE(fs::exists(WideToNarrow(archive)));
    }
    CDownloadJob resumed(entry, &executive);
    resumed.Start();
    ASSERT_TRUE(Finish(resumed, executive, 1));
    EXPECT_EQ(resumed.GetResult(), JobResult::Success);
    EXPECT_EQ(resumed.GetLocalFile(), archive);
    EXPECT_EQ(executive.Notifications().back().m_Progress, 100.0f);
}
