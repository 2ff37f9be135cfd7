// Entry of the tray application: single-instance lock, command line, tray check, logging,
// then the main window in the event loop until the user quits.
#include <iostream>
#include <memory>
#include <string>

#include <QApplication>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include <boost/interprocess/sync/named_mutex.hpp>
#include <boost/program_options.hpp>
#include <boost/system/system_error.hpp>

#include "client/applogging.h"
#include "common/logging/log4cxxlogging/log4cxxlogging.h"
#include "common/logging/logger.h"
#include "common/logging/nulllogging.h"
#include "manager/defaultlogfolder.h"
#include "manager/versionstring.h"
#include "manager/window.h"
#include "platform/platform_init.h"

namespace bi = boost::interprocess;
namespace po = boost::program_options;

namespace {

const char* const MUTEX_NAME = "TallyrookMutex";
const char* const LOG_NAME = "TallyrookLog";

// Removes the named mutex and gives up the lock (when held) on every way out of main.
class CInstanceLockRelease
{
public:
    CInstanceLockRelease(bi::named_mutex& mutex, bool held) : m_Mutex(mutex), m_Held(held) {}
    ~CInstanceLockRelease()
    {
        bi::named_mutex::remove(MUTEX_NAME);
        if (m_Held)
            m_Mutex.unlock();
    }
    CInstanceLockRelease(const CInstanceLockRelease&) = delete;
    CInstanceLockRelease& operator=(const CInstanceLockRelease&) = delete;

private:
    bi::named_mutex& m_Mutex;
    bool m_Held;
};

// Everything after the command line: lock, tray check, logging, the window and its loop.
int RunApplication(QApplication& application, bi::named_mutex& mutex,
                   const po::variables_map& variables)
{
    boost::filesystem::path logFolder = defaultLogFolder();
    if (variables.count("logpath"))
        logFolder = boost::filesystem::path(variables["logpath"].as<std::string>());
    const bool ignoreLock = variables["ignorelock"].as<bool>();

    const bool held = mutex.try_lock();
    if (!held && !ignoreLock) {
        QMessageBox::critical(nullptr, QObject::tr("Tallyrook"),
                              QObject::tr("Unable to execute more than one instance "
                                          "simultaneously!\n\nYou can use the '--ignorelock' "
                                          "command line option to force multiple instances."));
        return 1;
    }
    CInstanceLockRelease release(mutex, held);

    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        QMessageBox::critical(nullptr, QObject::tr("Tallyrook"),
                              QObject::tr("I couldn't detect any system tray on this system."));
        return 1;
    }

    SetLoggerFactory(new Log4cxxLoggerFactory());
    SetLogLevel(variables["loglevel"].as<LogLevel>());
    ConfigureLogging(logFolder, LOG_NAME);
    LoggerHandle logger = GetLogger(LOG_NAME);
    LogDiag(logger, versionString().toUtf8().constData());

    QGuiApplication::setQuitOnLastWindowClosed(false);
    int code = 0;
    {
        auto window = std::make_unique<Window>();
        window->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        window->show();
        code = application.exec();
    }

    LogDiag(logger, "Done");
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

    std::unique_ptr<bi::named_mutex> mutex;
    try {
        mutex = std::make_unique<bi::named_mutex>(bi::open_or_create, MUTEX_NAME);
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
        return RunApplication(application, *mutex, variables);
    } catch (const boost::system::system_error& e) {
        std::cerr << e.what() << std::endl;
        return 2;
    } catch (const std::exception& e) {
        // Any other failure of the run (an interprocess error of the lock, for example)
        // ends the program the same way instead of aborting it.
        std::cerr << e.what() << std::endl;
        return 2;
    }
}
