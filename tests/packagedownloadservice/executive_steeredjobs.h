#pragma once
// Jobs for executive tests whose run the test steers: download queries that end with the
// answer the test gives, and fake transfer jobs.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "packagedownloadservice/jobs/queryanswers.h"
#include "packagedownloadservice/jobs/queryjob.h"
#include "tests/packagedownloadservice/executive_fakes.h"

// A download query that ends with the answer the test gives, taken as a query takes the
// first answer of its servers.
class SteeredQueryJob : public DAZodOravazore::CQueryJob
{
public:
    using DAZodOravazore::CQueryJob::CQueryJob;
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
                DAZodOravazore::TakeFirstAnswer(m_PackageInfo, *m_Answer, HasPackageInfo());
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
    explicit SteeredJobFactory(DAZodOravazore::IExecutive* executive) : m_Executive(executive) {}
    std::unique_ptr<DAZodOravazore::IJob> CreateJob(JobType type, const boost::uuids::uuid& uid,
                                                    const std::wstring&) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (type == JobType::Query || type == JobType::DownloadQuery) {
            auto job = std::make_unique<SteeredQueryJob>(type, uid, m_Executive, m_Pool);
            m_Queries[uid] = job.get();
            ++m_QueriesMade[uid];
            return job;
        }
        auto job = std::make_unique<FakeJob>(m_Executive, type, uid);
        m_Transfers[uid] = job.get();
        return job;
    }
    std::unique_ptr<DAZodOravazore::IJob> RestoreJob(const boost::property_tree::wptree&) override
    {
        return nullptr;
    }
    // The latest query made for the UUID; an earlier one may have been deleted since.
    SteeredQueryJob* Query(const boost::uuids::uuid& uid)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Queries.count(uid) ? m_Queries[uid] : nullptr;
    }
    int QueriesMade(const boost::uuids::uuid& uid)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_QueriesMade[uid];
    }
    FakeJob* Transfer(const boost::uuids::uuid& uid)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Transfers.count(uid) ? m_Transfers[uid] : nullptr;
    }

private:
    DAZodOravazore::IExecutive* m_Executive;
    // Steered queries run on threads of their own; the pool is only what a query job needs.
    DAZodOravazore::CJobPool m_Pool{1};
    std::mutex m_Mutex;
    std::map<boost::uuids::uuid, SteeredQueryJob*> m_Queries;
    std::map<boost::uuids::uuid, int> m_QueriesMade;
    std::map<boost::uuids::uuid, FakeJob*> m_Transfers;
};

// The job factory part of an executive: makes a SteeredJobFactory and lets `factory` point to it.
inline std::function<std::unique_ptr<IJobFactory>(DAZodOravazore::IExecutive*)>
SteeredJobs(SteeredJobFactory*& factory)
{
    return [&factory](DAZodOravazore::IExecutive* executive) {
        auto made = std::make_unique<SteeredJobFactory>(executive);
        factory = made.get();
        return made;
    };
}

// Answers of download queries.
inline PackageInfo DeltaOf(const boost::uuids::uuid& base, const boost::uuids::uuid& delta)
{
    PackageInfo info;
    info.isDelta = true;
    info.basePackageFound = true;
    info.deltaPackageFound = true;
    info.uidBase = base;
    info.uidDelta = delta;
    return info;
}

inline PackageInfo BaseOnly(const boost::uuids::uuid& base)
{
    PackageInfo info;
    info.basePackageFound = true;
    info.uidBase = base;
    return info;
}
