#pragma once
// Stand-in for the service control manager's process-side API. The service runs in the
// foreground (under systemd or a shell): the dispatcher starts the service thread and turns
// signals into controls, handled on the calling (main) thread one at a time:
//   SIGTERM, SIGINT -> stop    SIGPWR -> shutdown    SIGUSR1 -> pause
//   SIGUSR2 -> continue        SIGHUP -> interrogate
// Every status report is recorded, logged and, when NOTIFY_SOCKET is set, sent to the
// service manager as an sd_notify datagram (READY=1 when running, STOPPING=1, STATUS=...).
#include <cstdint>
#include <string>
#include <vector>

namespace hv::platform::scm {

using DWORD = std::uint32_t;

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

constexpr DWORD SERVICE_ACCEPT_STOP = 1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 4;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
constexpr DWORD SERVICE_CONTROL_PARAMCHANGE = 6;

constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;

struct SERVICE_STATUS
{
    DWORD dwServiceType = 0;
    DWORD dwCurrentState = 0;
    DWORD dwControlsAccepted = 0;
    DWORD dwWin32ExitCode = 0;
    DWORD dwServiceSpecificExitCode = 0;
    DWORD dwCheckPoint = 0;
    DWORD dwWaitHint = 0;
};

struct ServiceStatusHandleTag;
using SERVICE_STATUS_HANDLE = ServiceStatusHandleTag*;
using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, wchar_t** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

struct SERVICE_TABLE_ENTRYW
{
    const wchar_t* lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// Blocks the control signals in the calling thread and every thread it starts later. The
// service calls it first thing in main, before any thread exists.
void BlockControlSignals();

// Runs the first service of the table on a thread of its own and handles controls on this
// thread until the service reports SERVICE_STOPPED; joins the service thread, then returns
// true. False (with GetLastError) when the dispatcher cannot be set up.
bool StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);

// Null (with GetLastError) outside a running dispatcher or for another service name.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(const wchar_t* serviceName,
                                                  LPHANDLER_FUNCTION handler);

bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

// A condition of the service that its state does not tell (empty: none). The status text
// sent to the service manager is made in one place from the state last reported and this
// note ("STATUS=<state>; <note>"), so that neither a new state nor a new note hides the other;
// it is sent at once. Any thread may call it.
void SetStatusNote(const std::string& note);

// The error number of the last failed call of this API on this thread.
DWORD GetLastError();

// For tests and tools: queue a control for the running dispatcher (any thread). False when
// no dispatcher is running.
bool PostServiceControl(DWORD control);
// For tests: the next handler registration fails.
void FailNextHandlerRegistration();
// For tests: every status report so far, and forgetting them.
std::vector<SERVICE_STATUS> RecordedStatusReports();
void ClearRecordedStatusReports();

const char* ServiceStateName(DWORD state);

// Where status reports are logged (one line each); the platform layer has no logger of its
// own, so the program installs one. Null: not logged.
void SetStatusReportLog(void (*log)(const char* line));

} // namespace hv::platform::scm
