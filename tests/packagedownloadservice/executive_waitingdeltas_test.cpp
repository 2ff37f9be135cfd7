// Delta downloads that wait for a base another request brings: every one of them starts or
// ends with the base, even one whose query finishes while the base's end is being handled.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/jobs/queryjob.h"
#include "tests/packagedownloadservice/executive_recording.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

namespace {

// A download query whose answer the test gives.
class SteeredQueryJob : public CQueryJob
{
public:
    using CQueryJob::CQueryJob;
    ~SteeredQueryJob() override { Stop(); }

    void Start() override
    {
        m_State = JobState::Running;
        m_Thread = std::thread([this] { Run(); });
    }
    void Stop() override
    {
        Answer(std::nullopt);
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }
    // Ends the query with what the servers answered, or failed without an answer.
    void Answer(std::optional<PackageInfo> info)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Answered) {
            m_Answered = true;
            m_Answer = std::move(info);
        }
        m_Changed.notify_all();
    }
    bool WaitForCompletionReturned(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, limit, [this] { return m_Returned; });
    }

private:
    void Run()
    {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Changed.wait(lock, [this] { return m_Answered; });
            if (m_Answer) {
                m_PackageInfo = *m_Answer;
            }
            m_Result = m_Answer ? JobResult::Success : JobResult::Failure;
        }
        m_State = JobState::Finished;
        m_Executive->JobFinished(this);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Returned = true;
        m_Changed.notify_all();
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Answered = false;
    std::optional<PackageInfo> m_Answer;
    bool m_Returned = false;
    std::thread m_Thread;
};

// Queries are steered by the test, downloads are fake jobs that the test ends.
class SteeredJobFactory : public IJobFactory
{
public:
    explicit SteeredJobFactory(IExecutive* executive) : m_Executive(executive) {}
    std::unique_ptr<IJob> CreateJob(JobType type, const boost::uuids::uuid& uid,
                                    const std::wstring&) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (type == JobType::Query || type == JobType::DownloadQuery) {
            auto job = std::make_unique<SteeredQueryJob>(type, uid, m_Executive);
            m_Queries[uid] = job.get();
            return job;
        }
        auto job = std::make_unique<FakeJob>(m_Executive, type, uid);
        m_Transfers[uid] = job.get();
        return job;
    }
    std::unique_ptr<IJob> RestoreJob(const boost::property_tree::wptree&) override
    {
        return nullptr;
    }
    SteeredQueryJob* Query(const boost::uuids::uuid& uid)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Queries.count(uid) ? m_Queries[uid] : nullptr;
    }
    FakeJob* Transfer(const boost::uuids::uuid& uid)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Transfers.count(uid) ? m_Transfers[uid] : nullptr;
    }

private:
    IExecutive* m_Executive;
    std::mutex m_Mutex;
    std::map<boost::uuids::uuid, SteeredQueryJob*> m_Queries;
    std::map<boost::uuids::uuid, FakeJob*> m_Transfers;
};

PackageInfo DeltaOf(const boost::uuids::uuid& base, const boost::uuids::uuid& delta)
{
    PackageInfo info;
    info.isDelta = true;
    info.basePackageFound = true;
    info.deltaPackageFound = true;
    info.uidBase = base;
    info.uidDelta = delta;
    return info;
}

PackageInfo BaseOnly(const boost::uuids::uuid& base)
{
    PackageInfo info;
    info.basePackageFound = true;
    info.uidBase = base;
    return info;
}

bool WaitForMessage(const SentMessagesServer& server, const std::string& message,
                    std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (const std::string& sent : server.Messages()) {
            if (sent == message) {
                return true;
            }
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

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
    ExecutiveWithRecorder exec([&factory](IExecutive* executive) {
        auto made = std::make_unique<SteeredJobFactory>(executive);
        factory = made.get();
        return made;
    });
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
        WaitForMessage(*exec.server, "finish " + SentMessagesServer::Text(first) + finished, 10s));
    EXPECT_TRUE(
        WaitForMessage(*exec.server, "finish " + SentMessagesServer::Text(late) + finished, 3s))
        << "the late delta's client waits for ever";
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
    ExecutiveWithRecorder exec([&factory](IExecutive* executive) {
        auto made = std::make_unique<SteeredJobFactory>(executive);
        factory = made.get();
        return made;
    });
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

} // namespace
