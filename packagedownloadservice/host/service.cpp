/*
 * Hosts one service process: static callbacks reach the object through s_Instance, which must be
 * set before the dispatcher starts. The status lives in m_ServiceStatus under m_StatusMutex, and
 * each state change resets the progress fields and reports at once. serviceMain registers the
 * control handler, records its handle and calls onStart; the handler reports the pending state and
 * then calls the matching virtual.
 */
#include "packagedownloadservice/host/service.h"

using namespace hv::platform::scm;

// The dispatcher callbacks carry no context, so this pointer is the only way back to the object,
// which allows one service per process.
Service* Service::s_Instance = nullptr;

Service::Service(const std::wstring& name, bool canStop, bool canShutdown, bool canPauseContinue)
    : m_ServiceName(name)
{
    m_ServiceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_ServiceStatus.dwCurrentState = SERVICE_START_PENDING;
    // Only the requested flags are combined: with just canStop set, the handler ignores pause,
    // continue and shutdown controls.
    m_ServiceStatus.dwControlsAccepted = (canStop ? SERVICE_ACCEPT_STOP : 0) |
                                         (canShutdown ? SERVICE_ACCEPT_SHUTDOWN : 0) |
                                         (canPauseContinue ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0);
}

Service::~Service() = default;

void Service::onStart(DWORD, wchar_t**)
{
    setStateRunning();
}

void Service::onStop()
{
    setStateStopped(NO_ERROR);
}

void Service::onPause()
{
    setStatePaused();
}

void Service::onContinue()
{
    setStateRunning();
}

void Service::onShutdown()
{
    // Shutdown is handled as a stop unless a derived class overrides it.
    onStop();
}

void Service::run(DWORD& error)
{
    // Set before the dispatcher starts, since serviceMain reads it on the dispatcher's own thread.
    s_Instance = this;
    const SERVICE_TABLE_ENTRYW table[] = {{m_ServiceName.c_str(), &Service::serviceMain},
                                          {nullptr, nullptr}};
    // Blocks until the service stops; the error is read straight away, before another call can
    // replace it.
    if (!StartServiceCtrlDispatcherW(table)) {
        error = GetLastError();
    }
}

void Service::report()
{
    SetServiceStatus(m_StatusHandle, &m_ServiceStatus);
}

void Service::setStateL(DWORD state)
{
    m_ServiceStatus.dwCurrentState = state;
    // A new state restarts the checkpoint count and drops any wait hint left from the previous
    // state.
    m_ServiceStatus.dwCheckPoint = 0;
    m_ServiceStatus.dwWaitHint = 0;
    report();
}

void Service::setState(DWORD state)
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    setStateL(state);
}

void Service::setStateRunning()
{
    setState(SERVICE_RUNNING);
}

void Service::setStatePaused()
{
    setState(SERVICE_PAUSED);
}

void Service::setStateStopped(DWORD exitCode)
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    m_ServiceStatus.dwWin32ExitCode = exitCode;
    setStateL(SERVICE_STOPPED);
}

void Service::setStateStoppedSpecific(DWORD code)
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    m_ServiceStatus.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    m_ServiceStatus.dwServiceSpecificExitCode = code;
    setStateL(SERVICE_STOPPED);
}

void Service::bump()
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    // Raising the checkpoint shows progress while a pending state lasts.
    ++m_ServiceStatus.dwCheckPoint;
    report();
}

void Service::hintTime(DWORD ms)
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    ++m_ServiceStatus.dwCheckPoint;
    m_ServiceStatus.dwWaitHint = ms;
    report();
    // The hint goes out with this one report only, so a later bump does not repeat it.
    m_ServiceStatus.dwWaitHint = 0;
}

SERVICE_STATUS Service::currentStatus()
{
    std::lock_guard<std::mutex> lock(m_StatusMutex);
    return m_ServiceStatus;
}

void Service::serviceMain(DWORD argc, wchar_t** argv)
{
    Service* service = s_Instance;
    const auto handle =
        RegisterServiceCtrlHandlerW(service->m_ServiceName.c_str(), &Service::serviceCtrlHandler);
    {
        std::lock_guard<std::mutex> lock(service->m_StatusMutex);
        // Stored under the mutex because the control handler reads the handle under the same
        // mutex.
        service->m_StatusHandle = handle;
    }
    if (!handle) {
        // Without a handle no control can reach the service, so it records a stop with a
        // service-specific code and skips onStart.
        service->setStateStoppedSpecific(0xFFFFFFFEu);
        return;
    }
    // START_PENDING goes out first; onStart reports the next state itself.
    service->setState(SERVICE_START_PENDING);
    service->onStart(argc, argv);
}

void Service::serviceCtrlHandler(DWORD control)
{
    Service* service = s_Instance;
    // The accepted controls are read through a copy taken under the mutex.
    const DWORD accepted = service->currentStatus().dwControlsAccepted;
    switch (control) {
    case SERVICE_CONTROL_STOP:
        if (accepted & SERVICE_ACCEPT_STOP) {
            // The pending state is reported before the handler runs; onStop then reports the final
            // state.
            service->setState(SERVICE_STOP_PENDING);
            service->onStop();
        }
        break;
    case SERVICE_CONTROL_PAUSE:
        if (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE) {
            service->setState(SERVICE_PAUSE_PENDING);
            service->onPause();
        }
        break;
    case SERVICE_CONTROL_CONTINUE:
        if (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE) {
            service->setState(SERVICE_CONTINUE_PENDING);
            service->onContinue();
        }
        break;
    case SERVICE_CONTROL_INTERROGATE: {
        // Reported from a copy taken under the mutex: the service thread may be reporting.
        SERVICE_STATUS status;
        SERVICE_STATUS_HANDLE handle = nullptr;
        {
            std::lock_guard<std::mutex> lock(service->m_StatusMutex);
            status = service->m_ServiceStatus;
            handle = service->m_StatusHandle;
        }
        SetServiceStatus(handle, &status);
        break;
    }
    case SERVICE_CONTROL_SHUTDOWN:
        if (accepted & SERVICE_ACCEPT_SHUTDOWN) {
            service->setState(SERVICE_STOP_PENDING);
            service->onShutdown();
        }
        break;
    default:
        break;
    }
}
