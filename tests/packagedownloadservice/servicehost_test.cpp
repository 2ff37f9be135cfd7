/*
 * Runs PackageDownloadService under the service control dispatcher with an executive that only
 * records the calls it receives. Each fixture test posts control codes from a second thread, then
 * compares the states the service reported with the executive calls in the order they were made.
 * RecordingExecutive shares its call list and mutex with the fixture, because Start runs on the
 * service's thread while the controller thread reads the calls. A last test feeds WayfarelMain bad
 * command lines.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "packagedownloadservice/host/packagedownloadservice.h"
#include "packagedownloadservice/host/wayfarelmain.h"
#include "tests/support/capturing_logger.h"

using namespace hv::platform::scm;

namespace {

// Records the calls the service host makes; Start can be held up to simulate a slow start.
class RecordingExecutive : public DAZodOravazore::IExecutive
{
public:
    // Holds references to the fixture's call list and mutex, so the fixture must outlive every
    // executive its factory makes.
    RecordingExecutive(std::vector<std::string>& calls, std::mutex& mutex,
                       std::chrono::milliseconds startDelay)
        : m_Calls(calls), m_Mutex(mutex), m_StartDelay(startDelay)
    {
    }
    // Recording the destruction lets tests see when the host deletes the executive relative to the
    // end of Start.
    ~RecordingExecutive() override { Record("delete"); }

    // Records the folder, or "(none)" when none is given, and then waits startDelay before
    // recording "Start done", so a control can arrive while Start is still running.
    void Start(std::optional<std::wstring> folder) override
    {
        Record("Start:" + WideToNarrow(folder.value_or(L"(none)")));
        std::this_thread::sleep_for(m_StartDelay);
        Record("Start done");
    }
    void Stop() override { Record("Stop"); }
    void PauseAllDownloads() override { Record("PauseAllDownloads"); }
    void ResumeAllDownloads() override { Record("ResumeAllDownloads"); }
    void PauseAllUploads() override { Record("PauseAllUploads"); }
    void ResumeAllUploads() override { Record("ResumeAllUploads"); }

    // The remaining members do nothing and return empty or false values; these tests look only at
    // the life cycle and the pause and resume calls.
    void QueryPackage(const boost::uuids::uuid&) override {}
    void DownloadPackage(const boost::uuids::uuid&, const ServerAddress&,
                         const ServerAddress&) override
    {
    }
    void RefreshPackageDirectory() override {}
    void CancelDownload(const boost::uuids::uuid&) override {}
    void PauseDownload(const boost::uuids::uuid&) override {}
    void ResumeDownload(const boost::uuids::uuid&) override {}
    void UploadPackage(const boost::uuids::uuid&, const boost::uuids::uuid&, const std::wstring&,
                       const ServerAddress&) override
    {
    }
    void CancelUpload(const boost::uuids::uuid&) override {}
    void PauseUpload(const boost::uuids::uuid&) override {}
    void ResumeUpload(const boost::uuids::uuid&) override {}
    void GetStatistics(std::uint64_t&, std::uint64_t&, std::uint64_t&, std::uint64_t&, int&,
                       int&) override
    {
    }
    void GetVersion(std::wstring&) override {}
    void GetConfigurationFilePath(std::wstring&) override {}
    void ReloadConfiguration() override {}
    void JobFinished(DAZodOravazore::IJob*) override {}
    void DownloadProgress(const TransferNotification&) override {}
    void UploadProgress(const TransferNotification&) override {}
    std::vector<ServerAddress> GetServers() override { return {}; }
    bool IsPackagePresent(const boost::uuids::uuid&) override { return false; }
    void GetStatus(int&, bool&) override {}

private:
    // Locked because records come from the service's thread while the fixture reads them from the
    // test thread.
    void Record(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back(call);
    }

    std::vector<std::string>& m_Calls;
    std::mutex& m_Mutex;
    std::chrono::milliseconds m_StartDelay;
};

class ServiceHost : public testing::Test
{
protected:
    // Status reports are kept outside the fixture, so they are cleared before each test to keep
    // one test's states out of the next.
    void SetUp() override { ClearRecordedStatusReports(); }

    // The default zero delay lets Start return at once.
    PackageDownloadService::ExecutiveFactory Factory(std::chrono::milliseconds startDelay = {})
    {
        return [this, startDelay] {
            return std::make_unique<RecordingExecutive>(m_Calls, m_Mutex, startDelay);
        };
    }

    // Runs the dispatcher on this thread; `controls` are posted from another thread, once
    // the service reported running unless told otherwise, and with `waitForStarted` once the
    // executive's Start has returned (running is reported while the executive is being made).
    void RunDispatcher(PackageDownloadService& service, std::vector<DWORD> controls,
                       bool waitForRunning = true, bool waitForStarted = false)
    {
        // Registered before the dispatcher starts, so serviceMainEntry finds this service object.
        Service::setInstance(&service);
        // The controls are copied into the thread; it polls every millisecond until the conditions
        // hold and then posts each control in order.
        std::thread controller([this, controls, waitForRunning, waitForStarted] {
            while (waitForRunning && !ReportedState(SERVICE_RUNNING)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            while (waitForStarted && !Recorded("Start done")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            for (DWORD control : controls) {
                // The dispatcher may not be running yet.
                while (!PostServiceControl(control)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
        // The dispatcher table ends with a null entry.
        const SERVICE_TABLE_ENTRYW table[] = {
            {service.serviceName().c_str(), &Service::serviceMainEntry}, {nullptr, nullptr}};
        // Blocks until the service has stopped; only then is the controller joined, since it may
        // still be posting.
        EXPECT_TRUE(StartServiceCtrlDispatcherW(table));
        controller.join();
    }

    static bool ReportedState(DWORD state)
    {
        const auto states = ReportedStates();
        return std::find(states.begin(), states.end(), state) != states.end();
    }

    static std::vector<DWORD> ReportedStates()
    {
        std::vector<DWORD> states;
        for (const auto& report : RecordedStatusReports()) {
            states.push_back(report.dwCurrentState);
        }
        return states;
    }

    // Returns a copy taken under the lock, so callers can search it without holding the mutex.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }

    bool Recorded(const std::string& call)
    {
        const auto calls = Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }

    std::vector<std::string> m_Calls;
    std::mutex m_Mutex;
};

} // namespace

// dwControlsAccepted 7 is the stop, pause-continue and shutdown flags together (1 + 2 + 4).
// PARAMCHANGE and the unknown code 99 produce neither a state report nor an executive call, while
// INTERROGATE reports RUNNING again.
TEST_F(ServiceHost, ControlTable)
{
    ScopedCapturingLog capture;
    PackageDownloadService service(L"/etc/config", Factory());
    EXPECT_EQ(service.currentStatus().dwControlsAccepted, 7u);
    RunDispatcher(service,
                  {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE, SERVICE_CONTROL_INTERROGATE,
                   SERVICE_CONTROL_PARAMCHANGE, 99, SERVICE_CONTROL_STOP});

    EXPECT_EQ(ReportedStates(),
              (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING, SERVICE_PAUSE_PENDING,
                                  SERVICE_PAUSED, SERVICE_CONTINUE_PENDING, SERVICE_RUNNING,
                                  SERVICE_RUNNING /* interrogate */, SERVICE_STOP_PENDING,
                                  SERVICE_STOPPED}));
    // Only downloads pause; uploads go on.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"Start:/etc/config", "Start done", "PauseAllDownloads",
                                        "ResumeAllDownloads", "Stop", "delete"}));
    EXPECT_EQ(RecordedStatusReports().back().dwWin32ExitCode, 0u);
    // Each service step logs exactly one line under "serviceLogger".
    for (const char* operation : {"ctor", "onStart", "onPause", "onContinue", "onStop"}) {
        EXPECT_EQ(capture->Matching(operation, "serviceLogger").size(), 1u) << operation;
    }
}

TEST_F(ServiceHost, ShutdownIsHandledLikeStop)
{
    PackageDownloadService service(L"", Factory());
    // Waiting for "Start done" makes sure the shutdown arrives after Start has returned, so the
    // list of calls comes out the same on every run.
    RunDispatcher(service, {SERVICE_CONTROL_SHUTDOWN}, /*waitForRunning=*/true,
                  /*waitForStarted=*/true);
    EXPECT_EQ(ReportedStates(), (std::vector<DWORD>{SERVICE_START_PENDING, SERVICE_RUNNING,
                                                    SERVICE_STOP_PENDING, SERVICE_STOPPED}));
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Start:", "Start done", "Stop", "delete"}));
}

TEST_F(ServiceHost, StopDuringSlowStartDeletesTheExecutiveOnlyAfterStartReturned)
{
    PackageDownloadService service(L"", Factory(std::chrono::milliseconds(200)));
    // Once running is reported the executive is being made; the stop comes during its Start.
    RunDispatcher(service, {SERVICE_CONTROL_STOP});
    const auto calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), "delete");
    const auto done = std::find(calls.begin(), calls.end(), "Start done");
    const auto deleted = std::find(calls.begin(), calls.end(), "delete");
    EXPECT_LT(done, deleted);
    EXPECT_EQ(RecordedStatusReports().back().dwCurrentState, SERVICE_STOPPED);
}

TEST_F(ServiceHost, FailedExecutiveCreationLeavesTheServiceRunningUntilStopped)
{
    ScopedCapturingLog capture;
    // The factory throws, so there is no executive; the pause and stop must still bring the
    // service to STOPPED, and the exception text is logged.
    PackageDownloadService service(L"", []() -> std::unique_ptr<DAZodOravazore::IExecutive> {
        throw std::runtime_error("no executive today");
    });
    RunDispatcher(service, {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_STOP});
    EXPECT_EQ(ReportedStates().back(), SERVICE_STOPPED);
    EXPECT_TRUE(capture->Contains("Exception! no executive today"));
}

TEST_F(ServiceHost, FailedHandlerRegistrationStopsWithTheServiceSpecificCode)
{
    PackageDownloadService service(L"", Factory());
    FailNextHandlerRegistration();
    // Running is never reported when registration fails, so the controller must not wait for it.
    RunDispatcher(service, {}, /*waitForRunning=*/false);
    const auto status = service.currentStatus();
    EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
    EXPECT_EQ(status.dwWin32ExitCode, ERROR_SERVICE_SPECIFIC_ERROR);
    // No executive is made, so no call is recorded.
    EXPECT_EQ(status.dwServiceSpecificExitCode, 0xFFFFFFFEu);
    EXPECT_TRUE(Calls().empty());
}

// An unknown option and options given without their value each end WayfarelMain with
// kExitBadCommandLine and print the option help, which contains "General options", to stderr.
TEST(WayfarelCommandLine, RejectedOptionsEndWithExitCodeThree)
{
    const std::vector<std::vector<const char*>> commandLines = {
        {"Wayfarel", "--unknown"},
        {"Wayfarel", "--logpath"},
        {"Wayfarel", "--configpath"},
    };
    for (const auto& arguments : commandLines) {
        testing::internal::CaptureStderr();
        const int code = WayfarelMain(static_cast<int>(arguments.size()), arguments.data(),
                                      [] { return nullptr; });
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, kExitBadCommandLine) << arguments[1];
        EXPECT_NE(message.find("General options"), std::string::npos);
    }
}
