/*
 * Implements the fakes. The server's ShutDown can run a listener request on a thread of its own.
 * The map directory records refreshes and can throw. Each job's thread waits until the test
 * releases it or the executive asks for a save, then reports through JobFinished. FakeParts::Make
 * hands out makers that note each built part for the test, and RunBounded ends the program when an
 * action hangs.
 */
#include "tests/packagedownloadservice/executive_fakes.h"

#include <cstdio>
#include <cstdlib>
#include <future>

#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/mappackage/mapdirectoryexception.h"

using namespace DAZodOravazore;

// Takes and releases a logger named "fake" for each event and logs the text at trace level.
void FakeEvent(const std::string& text)
{
    auto logger = GetLogger("fake");
    LogTrace(logger, text.c_str());
    ReleaseLogger(logger);
}

FakeServerCommunication::~FakeServerCommunication()
{
    if (m_Listener.joinable()) {
        m_Listener.join();
    }
}

void FakeServerCommunication::StartUp(const std::wstring& ipcFolder)
{
    FakeEvent("StartUp");
    m_IPCFolder = ipcFolder;
    ++m_StartUps;
    m_Started = true;
}

void FakeServerCommunication::ShutDown()
{
    FakeEvent("ShutDown");
    ++m_ShutDowns;
    // The request thread is made only once, and ShutDown joins it, so ShutDown returns only after
    // the request has.
    if (listenerRequest && !m_Listener.joinable()) {
        m_Listener = std::thread([this] { listenerRequest(*m_Executive); });
    }
    if (m_Listener.joinable()) {
        m_Listener.join();
    }
    m_Started = false;
}

void FakeMapDirectory::Refresh(const boost::filesystem::path& folder)
{
    // Recorded before the throw, so a failed refresh still shows up in refreshed.
    refreshed.push_back(folder);
    if (!refreshFailure.empty()) {
        throw CMapDirectoryIncorrectPathException(refreshFailure);
    }
}

FakeJob::~FakeJob()
{
    // Releasing first wakes a run that is still waiting, so the join below cannot hang; a result
    // set earlier is kept.
    Release(JobResult::Failure);
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

void FakeJob::Start()
{
    // Running from the start on, so that a stop right after it asks the job to save.
    m_State = JobState::Running;
    m_Thread = std::thread([this] { Run(); });
}

void FakeJob::Stop()
{
    // Blocks until the run has ended, that is until Release or a granted save.
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    m_State = JobState::Idle;
}

bool FakeJob::RequestSave()
{
    // Only a running download or upload accepts the request; any other job, or one that is not
    // running, answers false.
    if ((m_Type != JobType::Download && m_Type != JobType::Upload) ||
        m_State != JobState::Running) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_SaveRequested = true;
    m_Changed.notify_all();
    return true;
}

void FakeJob::SaveEntry(boost::property_tree::wptree& entry)
{
    entry.put(L"JobType", static_cast<int>(m_Type));
    entry.put(L"uid", m_UID);
}

void FakeJob::Release(JobResult result)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!m_Released) {
        m_Released = true;
        m_ReleaseResult = result;
    }
    m_Changed.notify_all();
}

bool FakeJob::WaitForState(JobState state, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // m_State is an atomic that changes without the condition variable, so it is polled every 2 ms
    // until the limit passes.
    while (m_State != state) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

bool FakeJob::WaitForCompletionReturned(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    return m_Changed.wait_for(lock, limit, [this] { return m_CompletionReturned; });
}

std::chrono::milliseconds FakeJob::CompletionDuration() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_CompletionDuration;
}

void FakeJob::Run()
{
    m_State = JobState::Running;
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [this] { return m_Released || m_SaveRequested; });
        // A release wins over a save request when both are set.
        m_Result = m_Released ? m_ReleaseResult : resultOnSave;
    }
    m_State = JobState::Finished;
    if (beforeJobFinished) {
        beforeJobFinished();
    }
    const auto begin = std::chrono::steady_clock::now();
    m_Executive->JobFinished(this);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - begin);
    // The mutex is taken only after JobFinished returns, so the executive may call Release or
    // RequestSave on this job inside that call without blocking.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_CompletionDuration = took;
    m_CompletionReturned = true;
    m_Changed.notify_all();
}

std::unique_ptr<IJob> FakeJobFactory::CreateJob(JobType type, const boost::uuids::uuid& uid,
                                                const std::wstring& temporaryFolder)
{
    temporaryFolders.push_back(temporaryFolder);
    return std::make_unique<FakeJob>(m_Executive, type, uid);
}

std::unique_ptr<IJob> FakeJobFactory::RestoreJob(const boost::property_tree::wptree& entry)
{
    if (entry.count(L"fail")) {
        throw std::runtime_error("Unexpected job type (JobType::Query)");
    }
    auto job =
        std::make_unique<FakeJob>(m_Executive, static_cast<JobType>(entry.get<int>(L"JobType")),
                                  entry.get<boost::uuids::uuid>(L"uid"));
    restored.push_back(job.get());
    return job;
}

ExecutiveParts FakeParts::Make(std::chrono::milliseconds completionWait,
                               std::chrono::milliseconds progressWait)
{
    ExecutiveParts parts;
    // Each maker captures this, so the FakeParts must outlive the executive; the pointer is set
    // when the executive calls the maker.
    parts.serverCommunication = [this](IExecutive* executive) {
        auto made = std::make_unique<FakeServerCommunication>(executive);
        server = made.get();
        return made;
    };
    parts.mapDirectory = [this] {
        auto made = std::make_unique<FakeMapDirectory>();
        // Copied when the directory is made, so later changes to FakeParts::refreshFailure do not
        // reach it.
        made->refreshFailure = refreshFailure;
        directory = made.get();
        return made;
    };
    parts.jobFactory = [this](IExecutive* executive) {
        auto made = std::make_unique<FakeJobFactory>(executive);
        factory = made.get();
        return made;
    };
    parts.completionWait = completionWait;
    parts.progressWait = progressWait;
    return parts;
}

void RunBounded(const char* what, std::chrono::seconds limit, std::function<void()> action)
{
    // Shared with the detached thread, so the task stays alive even when a timeout leaves it
    // running.
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(action));
    auto done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "Deadlock: '%s' did not end within %lld s\n", what,
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        // _Exit ends the program at once without running destructors, since the stuck thread
        // cannot be joined.
        std::_Exit(3);
    }
    // Rethrows any exception the action threw, here on the calling thread.
    done.get();
}
