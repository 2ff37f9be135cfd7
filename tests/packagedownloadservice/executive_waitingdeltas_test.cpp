// Delta downloads that wait for a base another request brings: every one of them starts or
// ends with the base, even one whose query finishes while the base's end is being handled.
#include <atomic>
#include <optional>
#include <ostream>

#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "tests/packagedownloadservice/executive_recording.h"
#include "tests/packagedownloadservice/executive_steeredjobs.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

namespace {

struct BaseFailure
{
    const char* what;
    // The base is brought by a download (the base's query answered) or still by its query.
    bool downloading;
};

void PrintTo(const BaseFailure& failure, std::ostream* out)
{
    *out << failure.what;
}

class ExecutiveWaitingDeltas : public testing::TestWithParam<BaseFailure>
{
};

// The base fails and its waiting deltas are failed; the query of another delta of the same base
// finishes just after they were taken, before the base's job counts as done. That delta ends
// with the base's result as well instead of waiting for good.
TEST_P(ExecutiveWaitingDeltas, DeltaJoiningAsTheBaseFailsEndsWithTheBasesResult)
{
    // The recorder may call its hook until the executive has stopped.
    std::atomic<bool> joined{false};
    SteeredJobFactory* factory = nullptr;
    ExecutiveWithRecorder exec(SteeredJobs(factory));
    exec.Start();
    boost::uuids::random_generator random;
    const boost::uuids::uuid base = random();
    const boost::uuids::uuid first = random();
    const boost::uuids::uuid late = random();
    // OtherFailure, failed.
    const std::string finished = " 7 2";

    // Another client brings the base.
    exec.executive->DownloadPackage(base, {}, {});
    ASSERT_NE(factory->Query(base), nullptr);
    if (GetParam().downloading) {
        factory->Query(base)->Answer(BaseOnly(base));
        ASSERT_TRUE(factory->Query(base)->WaitForCompletionReturned(10s));
        ASSERT_NE(factory->Transfer(base), nullptr);
    }
    for (const auto& delta : {first, late}) {
        exec.executive->DownloadPackage(delta, {}, {});
        ASSERT_NE(factory->Query(delta), nullptr);
    }
    factory->Query(first)->Answer(DeltaOf(base, first));
    ASSERT_TRUE(factory->Query(first)->WaitForCompletionReturned(10s));
    ASSERT_EQ(
        exec.env.log
            ->Matching("Delta download waits for the base that another request brings", "[E ]")
            .size(),
        1u);

    // The late delta's query ends while the failed base's waiting deltas are being ended.
    exec.server->afterFinish = [&joined, factory, base, first, late,
                                finished](const std::string& message) {
        if (message == "finish " + SentMessagesServer::Text(first) + finished) {
            factory->Query(late)->Answer(DeltaOf(base, late));
            joined = factory->Query(late)->WaitForCompletionReturned(10s);
        }
    };
    if (GetParam().downloading) {
        factory->Transfer(base)->Release(JobResult::Failure);
    } else {
        factory->Query(base)->Answer(std::nullopt);
    }
    ASSERT_TRUE(
        exec.server->WaitForMessage("finish " + SentMessagesServer::Text(first) + finished, 10s));
    EXPECT_TRUE(
        exec.server->WaitForMessage("finish " + SentMessagesServer::Text(late) + finished, 3s))
        << "the late delta's client waits for ever";
    // The late query ended within the base's completion.
    ASSERT_TRUE(GetParam().downloading ? factory->Transfer(base)->WaitForCompletionReturned(10s)
                                       : factory->Query(base)->WaitForCompletionReturned(10s));
    EXPECT_TRUE(joined);
}

INSTANTIATE_TEST_SUITE_P(Bases, ExecutiveWaitingDeltas,
                         testing::Values(BaseFailure{"DownloadFails", true},
                                         BaseFailure{"QueryFails", false}),
                         [](const testing::TestParamInfo<BaseFailure>& info) {
                             return std::string(info.param.what);
                         });

// The base is installed and its waiting delta starts; the query of another delta of the same
// base finishes before the base's download counts as done. That delta starts as well.
TEST(ExecutiveWaitingDeltasInstalled, DeltaJoiningAfterItsBaseWasInstalledStartsItsDownload)
{
    SteeredJobFactory* factory = nullptr;
    ExecutiveWithRecorder exec(SteeredJobs(factory));
    exec.Start();
    boost::uuids::random_generator random;
    TestPackage base;
    base.uid = random();
    const boost::uuids::uuid first = random();
    const boost::uuids::uuid late = random();

    exec.executive->DownloadPackage(base.uid, {}, {});
    factory->Query(base.uid)->Answer(BaseOnly(base.uid));
    ASSERT_TRUE(factory->Query(base.uid)->WaitForCompletionReturned(10s));
    ASSERT_NE(factory->Transfer(base.uid), nullptr);
    for (const auto& delta : {first, late}) {
        exec.executive->DownloadPackage(delta, {}, {});
        ASSERT_NE(factory->Query(delta), nullptr);
    }
    factory->Query(first)->Answer(DeltaOf(base.uid, first));
    ASSERT_TRUE(factory->Query(first)->WaitForCompletionReturned(10s));

    // The base's download is installed as its completion does; the job stays in progress, as
    // it is until its completion has returned.
    DownloadJobData installed;
    installed.uid = base.uid;
    installed.resultCode = 0;
    installed.localFile = exec.MakeArchive(base).wstring();
    installed.info = BaseOnly(base.uid);
    installed.info.baseName = L"Base";
    ExecutiveInspector::CompleteDownload(*exec.executive, installed);
    ASSERT_TRUE(exec.executive->IsPackagePresent(base.uid));
    EXPECT_NE(factory->Transfer(first), nullptr);

    factory->Query(late)->Answer(DeltaOf(base.uid, late));
    ASSERT_TRUE(factory->Query(late)->WaitForCompletionReturned(10s));
    EXPECT_NE(factory->Transfer(late), nullptr) << "the late delta's client waits for ever";
}

// The answer to a query of `delta` says that it waits for `base`.
void ExpectWaitingForBase(const PackageInfo& answer, const boost::uuids::uuid& base,
                          const boost::uuids::uuid& delta)
{
    EXPECT_EQ(answer.held, PackageInfo::HeldTransfer::WaitingForBase);
    EXPECT_TRUE(answer.isDelta);
    EXPECT_EQ(answer.uidDelta, delta);
    EXPECT_EQ(answer.uidBase, base);
}

} // namespace

// A query of a delta that waits for its base is answered, saying so; a query of the base whose
// download runs says that it runs.
TEST(ExecutiveWaitingDeltasQuery, AWaitingDeltaIsAnsweredAsWaitingForItsBase)
{
    SteeredJobFactory* factory = nullptr;
    ExecutiveWithRecorder exec(SteeredJobs(factory));
    exec.Start();
    boost::uuids::random_generator random;
    const boost::uuids::uuid base = random();
    const boost::uuids::uuid delta = random();
    exec.executive->DownloadPackage(base, {}, {});
    factory->Query(base)->Answer(BaseOnly(base));
    ASSERT_TRUE(factory->Query(base)->WaitForCompletionReturned(10s));
    ASSERT_NE(factory->Transfer(base), nullptr);
    exec.executive->DownloadPackage(delta, {}, {});
    factory->Query(delta)->Answer(DeltaOf(base, delta));
    ASSERT_TRUE(factory->Query(delta)->WaitForCompletionReturned(10s));

    exec.executive->QueryPackage(delta);
    ASSERT_TRUE(exec.server->WaitForMessage("info " + SentMessagesServer::Text(delta), 10s));
    exec.executive->QueryPackage(base);
    ASSERT_TRUE(exec.server->WaitForMessage("info " + SentMessagesServer::Text(base), 10s));
    const std::vector<PackageInfo> infos = exec.server->Infos();
    ASSERT_GE(infos.size(), 2u);
    ExpectWaitingForBase(infos[infos.size() - 2], base, delta);
    EXPECT_EQ(infos.back().held, PackageInfo::HeldTransfer::Downloading);

    factory->Transfer(base)->Release(JobResult::Failure);
    ASSERT_TRUE(factory->Transfer(base)->WaitForCompletionReturned(10s));
}

// A delta whose own download brings its base (the base's query runs for it) is answered as
// waiting for its base as well, not found afresh.
TEST(ExecutiveWaitingDeltasQuery, ADeltaBringingItsOwnBaseIsAnsweredAsWaitingForIt)
{
    SteeredJobFactory* factory = nullptr;
    ExecutiveWithRecorder exec(SteeredJobs(factory));
    exec.Start();
    boost::uuids::random_generator random;
    const boost::uuids::uuid base = random();
    const boost::uuids::uuid delta = random();
    exec.executive->DownloadPackage(delta, {}, {});
    factory->Query(delta)->Answer(DeltaOf(base, delta));
    ASSERT_TRUE(factory->Query(delta)->WaitForCompletionReturned(10s));
    ASSERT_NE(factory->Query(base), nullptr);

    exec.executive->QueryPackage(delta);
    ASSERT_TRUE(exec.server->WaitForMessage("info " + SentMessagesServer::Text(delta), 10s));
    ExpectWaitingForBase(exec.server->Infos().back(), base, delta);

    factory->Query(base)->Answer(std::nullopt);
    ASSERT_TRUE(factory->Query(base)->WaitForCompletionReturned(10s));
}
