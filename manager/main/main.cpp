// Entry of the tray application: single-instance lock, command line, tray check, logging,
// then the main window in the event loop until the user quits.
#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QThread>

#include <boost/program_options.hpp>
#include <boost/system/system_error.hpp>

#include "client/applogging.h"
#include "client/lastreplyqueue.h"
#include "common/logging/log4cxxlogging/log4cxxlogging.h"
#include "common/logging/logger.h"
#include "common/logging/nulllogging.h"
#include "common/system/formatstring.h"
#include "manager/defaultlogfolder.h"
#include "manager/exitguard.h"
#include "manager/instancelock.h"
#include "manager/quitsignals.h"
#include "manager/versionstring.h"
#include "manager/window.h"
#include "platform/ipc_folder.h"
#include "platform/platform_init.h"
#include "platform/registry.h"

namespace po = boost::program_options;

namespace {

const char* const LOG_NAME = "TallyrookLog";
// How long an exit from inside the event loop may take before the process just ends.
constexpr std::chrono::milliseconds EXIT_BOUND(3000);

void LogRegistryWarning(const char* line)
{
    LoggerHandle logger = GetLogger(LOG_NAME);
    LogWarn(logger, line);
    ReleaseLogger(logger);
}

// The window while the event loop runs: an exit from inside the loop stops its service client
// (and so the client's receiver thread, which logs) before logging goes.
Window* g_Window = nullptr;

// Sets g_Window for one scope.
struct RunningWindow
{
    explicit RunningWindow(Window* window) { g_Window = window; }
    ~RunningWindow() { g_Window = nullptr; }
    RunningWindow(const RunningWindow&) = delete;
    RunningWindow& operator=(const RunningWindow&) = delete;
};

// For an exit() from inside the event loop (the X platform plug-in's when the display has
// gone): removes the reply queue, which the window would have removed, and takes logging down
// as the normal end does, once the service client (whose receiver thread logs) has stopped
// (later the logging library's own objects are gone, and a log shutdown then waits for ever).
void EndOnExit(int status)
{
    // Only the GUI thread may stop the client (another thread may be one the stop joins).
    // Stopping the client removes its reply queue; from another thread the queue goes by the
    // name this process gave it last (the name is random, so only this process knows it).
    if (g_Window != nullptr && QThread::currentThread() == g_Window->thread()) {
        g_Window->stopServiceClient();
    } else if (const std::string name = PackageDownload::detail::LastReplyQueueName();
               !name.empty()) {
        hv::platform::RemoveQueue(name);
    }
    LoggerHandle logger = GetLogger(LOG_NAME);
    LogWarn(logger,
            FormatString("Ending on an exit from inside the event loop (status %d)", status));
    ReleaseLogger(logger);
    hv::platform::SetRegistryWarningLog(nullptr);
    SetLoggerFactory(new NullLoggerFactory());
    ShutdownLogging();
}

// Everything after the command line: lock, tray check, logging, the window and its loop.
int RunApplication(QApplication& application, CInstanceLock& lock,
                   const po::variables_map& variables)
{
    boost::filesystem::path logFolder = defaultLogFolder();
    if (variables.count("logpath"))
        logFolder = boost::filesystem::path(variables["logpath"].as<std::string>());
    const bool ignoreLock = variables["ignorelock"].as<bool>();

    if (!lock.TryLock() && !ignoreLock) {
        QMessageBox::critical(nullptr, QObject::tr("Tallyrook"),
                              QObject::tr("Unable to execute more than one instance "
                                          "simultaneously!\n\nYou can use the '--ignorelock' "
                                          "command line option to force multiple instances."));
        return 1;
    }

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        QMessageBox::critical(nullptr, QObject::tr("Tallyrook"),
                              QObject::tr("I couldn't detect any system tray on this system."));
        return 1;
    }

    SetLoggerFactory(new Log4cxxLoggerFactory());
    SetLogLevel(variables["loglevel"].as<LogLevel>());
    ConfigureLogging(logFolder, LOG_NAME);
    hv::platform::SetRegistryWarningLog(&LogRegistryWarning);
    LoggerHandle logger = GetLogger(LOG_NAME);
    LogDiag(logger, versionString().toUtf8().constData());

    QGuiApplication::setQuitOnLastWindowClosed(false);
    int code = 0;
    {
        // The exit path finds the reply queue through the IPC folder's cached form: made here,
        // before the guard, it is destroyed only after the guard's handler has run.
        hv::platform::SharedDirectory();
        const CExitGuard exitGuard(EXIT_BOUND, &EndOnExit);
        // A logout, Ctrl+C or a closed terminal ends the program as Quit does.
        CQuitSignals quitSignals;
        auto window = std::make_unique<Window>();
        const RunningWindow running(window.get());
        QObject::connect(&quitSignals, &CQuitSignals::quitRequested, window.get(),
                         [&window, &logger](int signalNumber) {
                             LogInfo(logger, FormatString("Signal %d: quitting", signalNumber));
                             window->shutDownApplication();
                         });
        window->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        window->show();
        code = application.exec();
    }

    LogDiag(logger, "Done");
    hv::platform::SetRegistryWarningLog(nullptr);
    SetLoggerFactory(new NullLoggerFactory());
    ShutdownLogging();
    ReleaseLogger(logger);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    PlatformInit();
    Q_INIT_RESOURCE(images);
    QApplication application(argc, argv);

    std::unique_ptr<CInstanceLock> lock;
    try {
        // One instance per user, whatever IPC folder it uses.
        lock = std::make_unique<CInstanceLock>(CInstanceLock::DefaultPath());
    } catch (const std::exception& e) {
        std::cerr << "Unable to create the single-instance lock: " << e.what() << std::endl;
        return 2;
    }

    po::options_description options("General options", 80, 40);
    options.add_options()("logpath", po::value<std::string>(),
                          "Absolute path to the folder holding log files")(
        "loglevel", po::value<LogLevel>()->default_value(LogLevel::Trace, "TRACE"),
        "Sets the log level. Allowed values: TRACE/DEBUG/INFO/WARN/ERROR")(
        "ignorelock",
        po::value<bool>()->default_value(false, "false")->implicit_value(true, "true"),
        "Ignore lock, allowing to run multiple instances simulteneously");

    try {
        po::variables_map variables;
        try {
            po::store(po::parse_command_line(argc, argv, options), variables);
        } catch (const po::error& e) {
            std::cerr << e.what() << std::endl;
            return 3;
        }
        return RunApplication(application, *lock, variables);
    } catch (const boost::system::system_error& e) {
        std::cerr << e.what() << std::endl;
        return 2;
    } catch (const std::exception& e) {
        // Any other failure of the run ends the program the same way instead of aborting it.
        std::cerr << e.what() << std::endl;
        return 2;
    }
}
