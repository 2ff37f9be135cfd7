#pragma once
// Reusable service host: the dispatcher entry, the control handler and the status reports.
#include <mutex>
#include <string>

#include "platform/service_control/service_control.h"

class Service
{
public:
    using DWORD = hv::platform::scm::DWORD;

    Service(const std::wstring& name, bool canStop, bool canShutdown, bool canPauseContinue);
    virtual ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    virtual void onStart(DWORD argc, wchar_t** argv);
    virtual void onStop();
    virtual void onPause();
    virtual void onContinue();
    virtual void onShutdown();

    // Runs the dispatcher with this service; `error` receives the error number on failure.
    void run(DWORD& error);

    void setState(DWORD state);
    void setStateRunning();
    void setStatePaused();
    void setStateStopped(DWORD exitCode);
    void setStateStoppedSpecific(DWORD code);
    void bump();
    void hintTime(DWORD ms);

    const std::wstring& serviceName() const { return m_ServiceName; }
    hv::platform::scm::SERVICE_STATUS currentStatus();

    static void setInstance(Service* instance) { s_Instance = instance; }
    static void serviceMainEntry(DWORD argc, wchar_t** argv) { serviceMain(argc, argv); }

protected:
    // Caller holds m_StatusMutex.
    void setStateL(DWORD state);

    static void serviceMain(DWORD argc, wchar_t** argv);
    static void serviceCtrlHandler(DWORD control);

    static Service* s_Instance;

private:
    void report(); // caller holds m_StatusMutex

    std::wstring m_ServiceName;
    std::mutex m_StatusMutex;
    hv::platform::scm::SERVICE_STATUS_HANDLE m_StatusHandle = nullptr;
    hv::platform::scm::SERVICE_STATUS m_ServiceStatus;
};
