#include "packagedownloadservice/host/packagedownloadservice.h"

#include <exception>

#include "common/logging/logger.h"

using namespace hv::platform::scm;

namespace {

// Each operation logs its name on a "serviceLogger" taken for the call.
class OperationLog
{
public:
    // The logger is taken for exactly one call and released by the destructor, even when the
    // operation throws.
    explicit OperationLog(const char* operation) : m_Logger(GetLogger("serviceLogger"))
    {
        LogTrace(m_Logger, operation);
    }
    ~OperationLog() { ReleaseLogger(m_Logger); }
    const LoggerHandle& logger() const { return m_Logger; }

private:
    LoggerHandle m_Logger;
};

} // namespace

// Registers the service name and accepts stop, shutdown and pause/continue; the executive is only
// made later, in onStart.
PackageDownloadService::PackageDownloadService(const std::wstring& configFolder,
                                               ExecutiveFactory createExecutive)
    : Service(L"HVKessvarService", true, true, true), m_ConfigFolder(configFolder),
      m_CreateExecutive(std::move(createExecutive))
{
    OperationLog log("ctor");
}

PackageDownloadService::~PackageDownloadService()
{
    OperationLog log("dtor");
    stopExecutive();
}

void PackageDownloadService::onStart(DWORD, wchar_t**)
{
    OperationLog log("onStart");
    std::unique_lock<std::mutex> lock(m_ExecutiveMutex);
    // Set by stopExecutive; once it is set, no executive is ever created.
    if (m_StopRequested) {
        return; // stopped before the service thread got here: start nothing
    }
    // Holds waitForStartedExecutive callers until creation is over, even if the factory throws.
    m_StartInProgress = true;
    setState(SERVICE_RUNNING);
    m_Executive.reset();
    try {
        // Created outside the lock would let a stop slip between creation and hand-over.
        m_Executive = m_CreateExecutive();
    } catch (const std::exception& e) {
        LogError(log.logger(), (std::string("Exception! ") + e.what()).c_str());
    }
    DAZodOravazore::IExecutive* executive = m_Executive.get();
    m_StartInProgress = false;
    // True only when Start is about to be called, so stopExecutive waits for its return only then.
    m_InsideStart = executive != nullptr;
    // Start runs without the mutex so pause and continue controls are not blocked meanwhile;
    // notify_all wakes those waiting for m_StartInProgress to clear.
    lock.unlock();
    m_ExecutiveChanged.notify_all();

    if (!executive) {
        return;
    }
    // A stop arriving now waits inside Stop for the operation lock that Start holds, and
    // deletes the executive only once Start has returned here.
    try {
        executive->Start(std::optional<std::wstring>(m_ConfigFolder));
    } catch (const std::exception& e) {
        LogError(log.logger(), (std::string("Exception! ") + e.what()).c_str());
    }
    // Cleared under the mutex so the predicate in stopExecutive sees it.
    lock.lock();
    m_InsideStart = false;
    lock.unlock();
    m_ExecutiveChanged.notify_all();
}

DAZodOravazore::IExecutive*
PackageDownloadService::waitForStartedExecutive(std::unique_lock<std::mutex>& lock)
{
    // The predicate guards against spurious wakeups and returns at once when no creation is under
    // way.
    m_ExecutiveChanged.wait(lock, [this] { return !m_StartInProgress; });
    return m_Executive.get();
}

void PackageDownloadService::stopExecutive()
{
    std::unique_ptr<DAZodOravazore::IExecutive> executive;
    {
        std::unique_lock<std::mutex> lock(m_ExecutiveMutex);
        m_StopRequested = true;
        waitForStartedExecutive(lock);
        // Taken out under the mutex, so later pause and continue calls find no executive.
        executive = std::move(m_Executive);
    }
    if (executive) {
        // Stop runs outside the mutex; the wait then keeps the executive alive until onStart has
        // left Start, and it is deleted when this function returns.
        executive->Stop();
        std::unique_lock<std::mutex> lock(m_ExecutiveMutex);
        m_ExecutiveChanged.wait(lock, [this] { return !m_InsideStart; });
    }
}

void PackageDownloadService::onStop()
{
    OperationLog log("onStop");
    stopExecutive();
    // Stopped is reported only after the executive has been stopped and deleted.
    setStateStopped(NO_ERROR);
}

void PackageDownloadService::onPause()
{
    OperationLog log("onPause");
    setState(SERVICE_PAUSED);
    std::unique_lock<std::mutex> lock(m_ExecutiveMutex);
    // The mutex is held during the call, so a stop cannot take the executive away while it pauses
    // downloads.
    if (auto* executive = waitForStartedExecutive(lock)) {
        executive->PauseAllDownloads();
    }
}

void PackageDownloadService::onContinue()
{
    OperationLog log("onContinue");
    setState(SERVICE_RUNNING);
    std::unique_lock<std::mutex> lock(m_ExecutiveMutex);
    if (auto* executive = waitForStartedExecutive(lock)) {
        executive->ResumeAllDownloads();
    }
}
