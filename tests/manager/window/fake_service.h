#pragma once
// A stand-in for the transfer service in the test process: it owns the service queue, records
// every request, answers version, configuration-path and statistics requests, and sends
// notifications to the client's reply queue, all with the real protocol records.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "platform/ipc_folder.h"

struct FakeRequest
{
    int type = 0;
    boost::uuids::uuid uid{}; // of the package, of an upload its notification UUID
};

class FakeService
{
public:
    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    void SetVersionText(const std::string& text) { m_Version = text; }
    void SetConfigurationPath(const std::string& path) { m_ConfigurationPath = path; }
    void SetStatistics(int activeDownloads, int activeUploads);

    // Stops taking requests off the service queue, so that it fills up (returns once the
    // listener has stopped); and starts again.
    void StopReading();
    void ResumeReading();

    std::vector<FakeRequest> Requests() const;
    int CountRequests(int type) const;
    // The last request of the type (a default one when none came): the window's own polls
    // may arrive after it.
    FakeRequest LastRequest(int type) const;
    // Waits (pumping the GUI's events) until a request of the type arrived.
    bool WaitForRequest(int type, int timeoutMs = 5000) const;

    // Notifications to the last client that sent a request. States and results are wire
    // values. Returns false when the reply queue did not take the message in time.
    bool SendDownloadProgress(const boost::uuids::uuid& uid, int wireState, float percent,
                              const std::string& name, std::uint64_t size, int timeoutMs = 5000);
    bool SendUploadProgress(const boost::uuids::uuid& uid, int wireState, float percent,
                            const std::string& name, std::uint64_t size, int timeoutMs = 5000);
    bool SendDownloadFinished(const boost::uuids::uuid& uid, int wireResult, int timeoutMs = 5000);
    bool SendUploadFinished(const boost::uuids::uuid& uid, int wireResult);
    bool SendPackageInformation(const boost::uuids::uuid& uid, const std::string& name);
    // The answer to a query of a delta package whose base is not installed.
    bool SendDeltaInformation(const boost::uuids::uuid& delta, const std::string& deltaName,
                              const boost::uuids::uuid& base, const std::string& baseName);
    // From now on a query of the package is answered: installed, or only on a server (a
    // package the service has no job for). Others are not answered, as the service ignores
    // a query of a package it is downloading.
    void AnswerQueries(const boost::uuids::uuid& uid, bool installed);
    // From now on a query of the delta is answered: it waits for its base (named so).
    void AnswerQueriesWaitingForBase(const boost::uuids::uuid& delta,
                                     const boost::uuids::uuid& base, const std::string& deltaName,
                                     std::uint64_t deltaSize);
    std::string ClientQueue() const;

private:
    void Listen();
    void Answer(int type, const boost::uuids::uuid& uid);
    bool SendToClient(const void* record, std::size_t size, unsigned int priority, int timeoutMs);

    std::unique_ptr<hv::platform::MessageQueue> m_Queue;
    std::thread m_Listener;
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Reading{true};
    std::atomic<bool> m_ListenerPaused{false};
    mutable std::mutex m_Mutex;
    std::vector<FakeRequest> m_Requests;
    std::string m_ClientQueue;
    std::map<boost::uuids::uuid, bool> m_QueryAnswers; // installed
    struct WaitingDelta
    {
        boost::uuids::uuid base;
        std::string name;
        std::uint64_t size;
    };
    std::map<boost::uuids::uuid, WaitingDelta> m_WaitingDeltas;
    std::string m_Version = "Version 20";
    std::string m_ConfigurationPath;
    int m_ActiveDownloads = 0;
    int m_ActiveUploads = 0;
};
