// A download whose package, or whose delta's base, is being uploaded from a folder of its own
// runs beside the upload: the upload brings nothing the download could wait for, so the
// download's client hears its end.
#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "tests/packagedownloadservice/executive_recording.h"
#include "tests/packagedownloadservice/executive_steeredjobs.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

namespace {

// Uploads a package, then asks for it (or, with `delta`, for a delta of it) to be downloaded.
void DownloadBesideUpload(bool delta)
{
    SteeredJobFactory* factory = nullptr;
    ExecutiveWithRecorder exec(SteeredJobs(factory));
    exec.Start();
    boost::uuids::random_generator random;
    const boost::uuids::uuid uploaded = random();
    exec.executive->UploadPackage(uploaded, random(), exec.env.WPath("outside"), {});
    FakeJob* upload = factory->Transfer(uploaded);
    ASSERT_NE(upload, nullptr);
    ASSERT_TRUE(upload->WaitForState(JobState::Running, 10s));

    const boost::uuids::uuid requested = delta ? random() : uploaded;
    exec.executive->DownloadPackage(requested, {}, {});
    if (delta) {
        SteeredQueryJob* deltaQuery = factory->Query(requested);
        ASSERT_NE(deltaQuery, nullptr);
        deltaQuery->Answer(DeltaOf(uploaded, requested));
        ASSERT_TRUE(deltaQuery->WaitForCompletionReturned(10s));
    }
    SteeredQueryJob* query = factory->Query(uploaded);
    ASSERT_NE(query, nullptr) << "the download waits for ever behind the upload";
    query->Answer(BaseOnly(uploaded));
    ASSERT_TRUE(query->WaitForCompletionReturned(10s));
    FakeJob* download = factory->Transfer(uploaded);
    ASSERT_NE(download, upload);
    EXPECT_EQ(download->GetJobType(), JobType::Download);
    EXPECT_EQ(upload->GetState(), JobState::Running);

    // The download's end reaches its client: a delta's clients were added to its base's.
    download->Release(JobResult::Failure);
    EXPECT_TRUE(
        exec.server->WaitForMessage("finish " + SentMessagesServer::Text(uploaded) + " 7 2", 10s));
    if (delta) {
        EXPECT_TRUE(exec.server->WaitForMessage("copy " + SentMessagesServer::Text(requested) +
                                                    " " + SentMessagesServer::Text(uploaded),
                                                0s));
    }
    upload->Release(JobResult::Success);
}

TEST(ExecutiveBesideUpload, DownloadOfTheUploadedPackageRunsAndEnds)
{
    DownloadBesideUpload(false);
}

TEST(ExecutiveBesideUpload, DownloadOfADeltaOfTheUploadedBaseRunsAndEnds)
{
    DownloadBesideUpload(true);
}

} // namespace
