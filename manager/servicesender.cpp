/*
 * Runs posted requests on one worker thread. Post appends a job to a bounded deque under the mutex
 * and wakes the thread. Run takes the jobs one at a time in order, and Execute turns any exception
 * into a RequestOutcome for the job's done callback. Stop drops the waiting jobs, runs a final
 * request on the worker and joins it.
 */
#include "manager/servicesender.h"

#include "client/applogging.h"
#include "common/logging/logger.h"
#include "common/system/formatstring.h"

using PackageDownload::CPackageDownloadClient;
using PackageDownload::CPackageDownloadException;

namespace {

void LogSenderError(const std::string& text)
{
    LoggerHandle logger = GetLogger("TallyrookLog");
    LogError(logger, text.c_str());
    ReleaseLogger(logger);
}

// The client's disconnect reports its failures in the log only.
void DisconnectQuietly(CPackageDownloadClient& client)
{
    try {
        client.Disconnect();
    } catch (const CPackageDownloadException& e) {
        LogSenderError(FormatString("Disconnect failed: %s (%d)", e.what(), e.GetErrorCode()));
    } catch (const std::exception& e) {
        LogSenderError(FormatString("Disconnect failed: %s", e.what()));
    }
}

} // namespace

// m_Thread is declared last, so the mutex, condition variable and deque already exist when Run
// starts on the new thread.
CServiceSender::CServiceSender(CPackageDownloadClient& client, std::size_t capacity)
    : m_Client(client), m_Capacity(capacity), m_Thread([this] { Run(); })
{
}

CServiceSender::~CServiceSender()
{
    // With an empty request no final call runs on the client; after an earlier Stop this returns
    // at once.
    Stop(Request());
}

bool CServiceSender::Post(Request request, Done done, OnFailure onFailure)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // With capacity 64 and 64 jobs waiting, the 65th is refused; the job being executed no
        // longer counts.
        if (m_Stopping || m_Jobs.size() >= m_Capacity)
            return false;
        m_Jobs.push_back(Job{std::move(request), std::move(done), onFailure});
    }
    m_Wake.notify_one();
    return true;
}

void CServiceSender::Stop(Request last)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Stopping)
            return;
        m_Stopping = true;
        // Dropped jobs never get their done callback.
        m_Jobs.clear();
        m_Last = std::move(last);
    }
    // This is called outside the lock and before join, so a request blocked in the client returns
    // and the thread can see the stop flag.
    m_Client.StopWaitingForService();
    m_Wake.notify_one();
    m_Thread.join();
}

void CServiceSender::Run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Wake.wait(lock, [this] { return m_Stopping || !m_Jobs.empty(); });
            if (m_Stopping)
                break;
            job = std::move(m_Jobs.front());
            m_Jobs.pop_front();
        }
        Execute(job);
    }
    if (m_Last) {
        try {
            m_Last(m_Client);
        } catch (const std::exception& e) {
            LogSenderError(FormatString("Closing the connection failed: %s", e.what()));
        }
    }
}

void CServiceSender::Execute(Job& job)
{
    RequestOutcome outcome;
    try {
        job.request(m_Client);
    } catch (const CPackageDownloadException& e) {
        outcome.failed = true;
        outcome.errorText = e.what();
        outcome.errorCode = e.GetErrorCode();
        if (job.onFailure == OnFailure::Disconnect)
            DisconnectQuietly(m_Client);
    } catch (const std::exception& e) {
        // Not the client's own failure (the random source of an upload, for example): the
        // connection stays as it is.
        outcome.failed = true;
        outcome.errorText = e.what();
    }
    // It is read after any disconnect above, so it gives the state that the next request meets.
    outcome.connected = m_Client.IsConnected();
    if (job.done)
        job.done(outcome);
}
