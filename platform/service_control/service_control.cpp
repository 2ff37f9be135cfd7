/*
 * Emulates the Windows service control API on Linux. StartServiceCtrlDispatcherW blocks the
 * control signals, reads them through a signalfd and runs the service's main function on its own
 * thread, while the calling thread turns signals and posted controls into handler calls.
 * RegisterServiceCtrlHandlerW, SetServiceStatus and PostServiceControl reach the running
 * dispatcher through g_Active, taking g_Mutex before Dispatcher::mutex, and wake its loop through
 * an eventfd. SetServiceStatus also records each report and forwards state and note to the service
 * manager as READY, STOPPING and STATUS messages.
 */
#include "platform/service_control/service_control.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/service_control/sd_notify.h"

namespace hv::platform::scm {
namespace {

// Kept per thread like the Win32 last error, but holds errno values such as EINVAL, EBUSY, ENOENT,
// EPERM or a failed call's errno.
thread_local DWORD t_LastError = 0;

// Every signal listed is blocked and read through the signalfd. SIGHUP has no case in
// ControlForSignal, so it falls to SERVICE_CONTROL_INTERROGATE.
constexpr int kControlSignals[] = {SIGTERM, SIGINT, SIGPWR, SIGUSR1, SIGUSR2, SIGHUP};

sigset_t ControlSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kControlSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

DWORD ControlForSignal(int signal)
{
    switch (signal) {
    case SIGTERM:
    case SIGINT:
        return SERVICE_CONTROL_STOP;
    case SIGPWR:
        return SERVICE_CONTROL_SHUTDOWN;
    case SIGUSR1:
        return SERVICE_CONTROL_PAUSE;
    case SIGUSR2:
        return SERVICE_CONTROL_CONTINUE;
    default:
        return SERVICE_CONTROL_INTERROGATE;
    }
}

// A file descriptor closed with its owner.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_Fd(fd) {}
    ~FileDescriptor()
    {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_Fd; }

private:
    int m_Fd;
};

// What one running dispatcher shares with the service thread and other threads.
struct Dispatcher
{
    std::mutex mutex;
    std::wstring serviceName;
    // Null until RegisterServiceCtrlHandlerW; if the service main returns while it is still null,
    // the dispatcher stops.
    LPHANDLER_FUNCTION handler = nullptr;
    bool reported = false; // the service has reported a status through its handle
    // Filled by signals and PostServiceControl and handed out in FIFO order on the dispatcher
    // thread; whatever remains once stopped is dropped.
    std::deque<DWORD> postedControls;
    // Set by a SERVICE_STOPPED report or by a service main that returns unregistered, and never
    // cleared; it ends the loop.
    bool stopped = false;
    int wakeFd = -1;
};

std::mutex g_Mutex; // guards g_Active, the records and the test switches
Dispatcher* g_Active = nullptr;
bool g_FailNextRegistration = false;
std::vector<SERVICE_STATUS> g_Reports;
void (*g_StatusLog)(const char*) = nullptr;

// The one handle value: the dispatcher holds a single service.
SERVICE_STATUS_HANDLE const kHandle = reinterpret_cast<SERVICE_STATUS_HANDLE>(&g_Active);

// Adds 1 to the eventfd counter. Several wakes before a poll collapse into one read in Drain,
// which resets the counter to zero.
void Wake(int fd)
{
    const std::uint64_t one = 1;
    if (fd >= 0) {
        [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
    }
}

void Drain(int fd)
{
    std::uint64_t value = 0;
    [[maybe_unused]] ssize_t read = ::read(fd, &value, sizeof value);
}

// The status text and what it is made of. g_StatusMutex also keeps the datagrams in the
// order of the changes, so that the last one sent tells the current state.
std::mutex g_StatusMutex;
// Stays false until the first SetServiceStatus, so StatusTextL leaves out the state before then.
bool g_StateReported = false;
SERVICE_STATUS g_LastStatus;
std::string g_StatusNote;

// The state last reported and the note; empty when there is neither. Caller holds
// g_StatusMutex.
std::string StatusTextL()
{
    std::string text;
    if (g_StateReported) {
        text = ServiceStateName(g_LastStatus.dwCurrentState);
        if (g_LastStatus.dwCurrentState == SERVICE_STOPPED &&
            g_LastStatus.dwWin32ExitCode != NO_ERROR) {
            text += " (exit code " + std::to_string(g_LastStatus.dwWin32ExitCode) + ", specific " +
                    std::to_string(g_LastStatus.dwServiceSpecificExitCode) + ")";
        }
    }
    if (!g_StatusNote.empty()) {
        // For example "running; loading", or only the note when no state has been reported.
        text += (text.empty() ? "" : "; ") + g_StatusNote;
    }
    return text;
}

} // namespace

const char* ServiceStateName(DWORD state)
{
    switch (state) {
    case SERVICE_STOPPED:
        return "stopped";
    case SERVICE_START_PENDING:
        return "start pending";
    case SERVICE_STOP_PENDING:
        return "stop pending";
    case SERVICE_RUNNING:
        return "running";
    case SERVICE_CONTINUE_PENDING:
        return "continue pending";
    case SERVICE_PAUSE_PENDING:
        return "pause pending";
    case SERVICE_PAUSED:
        return "paused";
    default:
        return "unknown";
    }
}

// Changes only the calling thread's mask. Threads created afterwards inherit it, so SIGTERM and
// the others reach the signalfd instead of their default actions.
void BlockControlSignals()
{
    const sigset_t set = ControlSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

DWORD GetLastError()
{
    return t_LastError;
}

void SetStatusReportLog(void (*log)(const char* line))
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_StatusLog = log;
}

bool StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table)
{
    if (!table || !table->lpServiceName || !table->lpServiceProc) {
        t_LastError = EINVAL;
        return false;
    }
    // Blocked before the signalfd is made, because a signalfd only reads signals that stay
    // pending.
    BlockControlSignals();
    const sigset_t set = ControlSignalSet();
    FileDescriptor signals(::signalfd(-1, &set, SFD_CLOEXEC));
    FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (signals.get() < 0 || wake.get() < 0) {
        t_LastError = static_cast<DWORD>(errno);
        return false;
    }

    Dispatcher dispatcher;
    dispatcher.serviceName = table->lpServiceName;
    dispatcher.wakeFd = wake.get();
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        // Only one dispatcher may run at a time; a second one fails with EBUSY.
        if (g_Active) {
            t_LastError = EBUSY;
            return false;
        }
        g_Active = &dispatcher;
    }

    std::wstring argument0 = dispatcher.serviceName;
    // The references to locals stay valid because the thread is joined before they go out of
    // scope.
    std::thread serviceThread([&argument0, &dispatcher, proc = table->lpServiceProc] {
        wchar_t* argv[] = {argument0.data(), nullptr};
        proc(1, argv);
        // A service that never registered its handler can take no controls: it is over.
        std::lock_guard<std::mutex> lock(dispatcher.mutex);
        if (!dispatcher.handler) {
            dispatcher.stopped = true;
            Wake(dispatcher.wakeFd);
        }
    });

    // Controls wait in the queue until the service has registered its handler and reported its
    // first status, as the service control manager sends none before: until then the service
    // may not even hold the handle its handler reports with.
    for (;;) {
        DWORD control = 0;
        LPHANDLER_FUNCTION handler = nullptr;
        {
            std::lock_guard<std::mutex> lock(dispatcher.mutex);
            if (dispatcher.stopped) {
                break;
            }
            if (dispatcher.handler && dispatcher.reported && !dispatcher.postedControls.empty()) {
                control = dispatcher.postedControls.front();
                dispatcher.postedControls.pop_front();
                handler = dispatcher.handler;
            }
        }
        // The handler runs outside the lock, so it may call SetServiceStatus or
        // PostServiceControl, which take the same mutexes.
        if (handler) {
            handler(control);
            continue;
        }
        pollfd fds[] = {{signals.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        // EINTR loops again; any other poll failure ends the loop, and the call then waits for the
        // service thread.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        if (fds[1].revents & POLLIN) {
            Drain(wake.get());
        }
        signalfd_siginfo info{};
        if ((fds[0].revents & POLLIN) && ::read(signals.get(), &info, sizeof info) == sizeof info) {
            std::lock_guard<std::mutex> lock(dispatcher.mutex);
            dispatcher.postedControls.push_back(ControlForSignal(static_cast<int>(info.ssi_signo)));
        }
    }

    serviceThread.join();
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Active = nullptr;
    }
    return true;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(const wchar_t* serviceName,
                                                  LPHANDLER_FUNCTION handler)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailNextRegistration) {
        g_FailNextRegistration = false;
        t_LastError = EPERM;
        return nullptr;
    }
    // Fails with ENOENT when no dispatcher runs or the name differs from the one the dispatcher
    // was started with.
    if (!g_Active || !serviceName || !handler || g_Active->serviceName != serviceName) {
        t_LastError = ENOENT;
        return nullptr;
    }
    std::lock_guard<std::mutex> dispatcherLock(g_Active->mutex);
    g_Active->handler = handler;
    // Wakes the loop so that controls already queued go out once a status is reported.
    Wake(g_Active->wakeFd);
    return kHandle;
}

bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status)
{
    if (handle != kHandle || !status) {
        t_LastError = EINVAL;
        return false;
    }
    void (*statusLog)(const char*) = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Reports.push_back(*status);
        statusLog = g_StatusLog;
        if (g_Active) {
            std::lock_guard<std::mutex> dispatcherLock(g_Active->mutex);
            // Once set, stopped stays true, even if a later report names another state.
            g_Active->stopped = g_Active->stopped || status->dwCurrentState == SERVICE_STOPPED;
            // Wakes the loop on the first report, which releases queued controls, and on every
            // report after a stop.
            if (!g_Active->reported || g_Active->stopped) {
                g_Active->reported = true;
                Wake(g_Active->wakeFd);
            }
        }
    }
    std::string text;
    {
        std::lock_guard<std::mutex> lock(g_StatusMutex);
        g_StateReported = true;
        g_LastStatus = *status;
        text = StatusTextL();
        std::string message;
        // Only RUNNING and STOP_PENDING add READY=1 or STOPPING=1; every other state sends STATUS
        // alone.
        if (status->dwCurrentState == SERVICE_RUNNING) {
            message = "READY=1\n";
        } else if (status->dwCurrentState == SERVICE_STOP_PENDING) {
            message = "STOPPING=1\n";
        }
        NotifyServiceManager(message + "STATUS=" + text);
    }
    // The log is called outside both locks, so it may report status itself.
    if (statusLog) {
        statusLog(("Service status: " + text).c_str());
    }
    return true;
}

void SetStatusNote(const std::string& note)
{
    std::lock_guard<std::mutex> lock(g_StatusMutex);
    // An unchanged note sends nothing, nor does a note cleared before any state was reported,
    // because the text is then empty.
    if (note == g_StatusNote) {
        return;
    }
    g_StatusNote = note;
    const std::string text = StatusTextL();
    if (!text.empty()) {
        NotifyServiceManager("STATUS=" + text);
    }
}

bool PostServiceControl(DWORD control)
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (!g_Active) {
        // False when no dispatcher runs; a control posted before the handler is registered waits
        // in the queue.
        return false;
    }
    std::lock_guard<std::mutex> dispatcherLock(g_Active->mutex);
    g_Active->postedControls.push_back(control);
    Wake(g_Active->wakeFd);
    return true;
}

void FailNextHandlerRegistration()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Makes only the next RegisterServiceCtrlHandlerW fail, with EPERM, and then resets itself.
    g_FailNextRegistration = true;
}

std::vector<SERVICE_STATUS> RecordedStatusReports()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Reports;
}

void ClearRecordedStatusReports()
{
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Reports.clear();
}

} // namespace hv::platform::scm
