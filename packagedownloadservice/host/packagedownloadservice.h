#pragma once
// The program's service: owns the executive and maps the service controls onto it.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "packagedownloadservice/executive/iexecutive.h"
#include "packagedownloadservice/host/service.h"

class PackageDownloadService : public Service
{
public:
    using ExecutiveFactory = std::function<std::unique_ptr<DAZodOravazore::IExecutive>()>;

    PackageDownloadService(const std::wstring& configFolder, ExecutiveFactory createExecutive);
    ~PackageDownloadService() override;

    void onStart(DWORD argc, wchar_t** argv) override;
    void onStop() override;
    void onPause() override;
    void onContinue() override;

private:
    // Waits until onStart has created the executive, or has given up, so a stop never races
    // the service thread; returns the executive (null when none was made).
    DAZodOravazore::IExecutive* waitForStartedExecutive(std::unique_lock<std::mutex>& lock);
    // Stops and deletes the executive, if there is one.
    void stopExecutive();

    std::unique_ptr<DAZodOravazore::IExecutive> m_Executive;
    std::wstring m_ConfigFolder;

    ExecutiveFactory m_CreateExecutive;
    std::mutex m_ExecutiveMutex;
    std::condition_variable m_ExecutiveChanged;
    bool m_StartInProgress = false; // onStart is creating the executive
    bool m_InsideStart = false;     // onStart is inside IExecutive::Start
    bool m_StopRequested = false;   // a stop came: no executive is created any more
};
