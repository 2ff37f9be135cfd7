// A download paused while it is being queried: its queries carry the pause along the chain of
// jobs that brings it (the query of a delta's base, the base's download), the client hears of
// each pause and each end of one, and a pause of all downloads reaches it as well.
#include <map>
#include <memory>
#include <mutex>

#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/jobs/downloadjob.h"
#include "packagedownloadservice/protocol/messagecodes.h"
#include "tests/packagedownloadservice/executive_recording.h"
#include "tests/packagedownloadservice/executive_steeredjobs.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

namespace {

// A download job that the executive sets up as any other, and that runs without transferring.
class IdleDownloadJob : public CDownloadJob
{
public:
    using CDownloadJob::CDownloadJob;
    void Start() override { m_State = JobState::Running; }
    void Stop() override {}
};

// Steered queries, and downloads whose pause request the test reads.
class PauseRecordingFactory : public SteeredJobFactory
{
public:
    using SteeredJobFactory::SteeredJobFactory;
    std::unique_ptr<IJob> CreateJob(JobType type, const boost::uuids::uuid& uid,
                                    const std::wstring& folder) override
    {
        if (type != JobType::Download) {
            return SteeredJobFactory::CreateJob(type, uid, folder);
        }
        auto job = std::make_unique<IdleDownloadJob>(uid, m_Executive);
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Downloads[uid] = job.get();
        return job;
    }
    CDownloadJob* Download(const boost::uuids::uuid& uid)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Downloads.count(uid) ? m_Downloads[uid] : nullptr;
    }
    IExecutive* m_Executive = nullptr;

private:
    std::mutex m_Mutex;
    std::map<boost::uuids::uuid, CDownloadJob*> m_Downloads;
};

class ExecutiveQueryPause : public testing::Test
{
protected:
    ExecutiveQueryPause()
        : m_Exec([this](IExecutive* executive) {
              auto made = std::make_unique<PauseRecordingFactory>(executive);
              made->m_Executive = executive;
              m_Factory = made.get();
              return made;
          })
    {
        m_Exec.Start();
    }
    std::string Progress(const boost::uuids::uuid& uid, DownloadProgressState state) const
    {
        return "progress " + SentMessagesServer::Text(uid) + " " +
               std::to_string(static_cast<int>(state));
    }
    std::string LastMessage() const
    {
        const auto messages = m_Exec.server->Messages();
        return messages.empty() ? std::string() : messages.back();
    }
    bool Answered(SteeredQueryJob* query, const PackageInfo& info)
    {
        if (!query) {
            return false;
        }
        query->Answer(info);
        return query->WaitForCompletionReturned(10s);
    }

    PauseRecordingFactory* m_Factory = nullptr;
    ExecutiveWithRecorder m_Exec;
    boost::uuids::uuid m_Delta = boost::uuids::random_generator()();
    boost::uuids::uuid m_Base = boost::uuids::random_generator()();
};

} // namespace

TEST_F(ExecutiveQueryPause, ThePauseOfADeltaFollowsItsBaseQueryAndDownload)
{
    m_Exec.executive->DownloadPackage(m_Delta, {}, {});
    m_Exec.executive->PauseDownload(m_Delta);
    EXPECT_EQ(LastMessage(), Progress(m_Delta, DownloadProgressState::Paused));
    ASSERT_TRUE(Answered(m_Factory->Query(m_Delta), DeltaOf(m_Base, m_Delta)));

    // The query of the base serves the paused delta: it is paused too, and its end starts the
    // base's download paused.
    SteeredQueryJob* baseQuery = m_Factory->Query(m_Base);
    ASSERT_NE(baseQuery, nullptr);
    EXPECT_TRUE(baseQuery->IsPauseRequested());
    ASSERT_TRUE(Answered(baseQuery, DeltaOf(m_Base, m_Delta)));
    CDownloadJob* download = m_Factory->Download(m_Base);
    ASSERT_NE(download, nullptr);
    EXPECT_TRUE(download->IsPauseRequested());

    // The delta's client resumes it under the delta's UUID.
    m_Exec.executive->ResumeDownload(m_Delta);
    EXPECT_FALSE(download->IsPauseRequested());
}

TEST_F(ExecutiveQueryPause, PausingAllDownloadsReachesTheirQueries)
{
    m_Exec.executive->DownloadPackage(m_Base, {}, {});
    m_Exec.executive->PauseAllDownloads();
    EXPECT_EQ(LastMessage(), Progress(m_Base, DownloadProgressState::Paused));
    m_Exec.executive->ResumeAllDownloads();
    EXPECT_EQ(LastMessage(), Progress(m_Base, DownloadProgressState::Querying));
    // A resume of a download that is not paused says nothing.
    const std::size_t sent = m_Exec.server->Messages().size();
    m_Exec.executive->ResumeDownload(m_Base);
    EXPECT_EQ(m_Exec.server->Messages().size(), sent);

    ASSERT_TRUE(Answered(m_Factory->Query(m_Base), BaseOnly(m_Base)));
    CDownloadJob* download = m_Factory->Download(m_Base);
    ASSERT_NE(download, nullptr);
    EXPECT_FALSE(download->IsPauseRequested());
}
