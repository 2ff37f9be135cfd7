#pragma once
// Runs the window's requests to the service on a thread of its own, one at a time in the
// order given, so that the GUI thread never waits for the service (a full or abandoned queue
// holds a send for up to its deadline). Every client call of the window goes through here.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "client/packagedownloadclient.h"

// What became of one request.
struct RequestOutcome
{
    bool failed = false;
    std::string errorText;
    int errorCode = 0;
    // The client's connection after the request (and after the disconnect that follows a
    // failure): false when nothing was sent because the client was not connected.
    bool connected = false;
};

class CServiceSender
{
public:
    using Request = std::function<void(PackageDownload::CPackageDownloadClient&)>;
    using Done = std::function<void(const RequestOutcome&)>;
    enum class OnFailure
    {
        // The client is disconnected on this thread before the next request runs, so that
        // requests waiting behind a failed one do not wait for the same deadline again.
        Disconnect,
        KeepConnection,
    };

    // The client must outlive the sender; only the sender's thread calls it, but for Stop's
    // StopWaitingForService.
    CServiceSender(PackageDownload::CPackageDownloadClient& client, std::size_t capacity);
    ~CServiceSender();
    CServiceSender(const CServiceSender&) = delete;
    CServiceSender& operator=(const CServiceSender&) = delete;

    // Queues a request; `done` is called on the sender's thread with its outcome. False
    // (and nothing queued) when the queue is full or the sender has stopped.
    bool Post(Request request, Done done, OnFailure onFailure = OnFailure::Disconnect);

    // Drops the requests still waiting, makes the client stop waiting for room in the
    // service's queue (the running request and `last` give up at once rather than wait for
    // their deadline), runs `last` once the running one has ended, and ends the thread;
    // returns when it has ended, without waiting for the service. Later calls do nothing.
    void Stop(Request last);

private:
    struct Job
    {
        Request request;
        Done done;
        OnFailure onFailure;
    };

    void Run();
    void Execute(Job& job);

    PackageDownload::CPackageDownloadClient& m_Client;
    const std::size_t m_Capacity;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<Job> m_Jobs;
    bool m_Stopping = false;
    Request m_Last;
    std::thread m_Thread;
};
