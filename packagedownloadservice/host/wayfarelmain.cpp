/*
 * Runs the service process: it parses the command line, sets up logging and its hooks, takes the
 * instance lock in the IPC folder, then runs the dispatcher with a PackageDownloadService until it
 * stops. Command line errors end the run before any logging exists; lock refusals go through
 * RefuseStart, which ends logging itself. The instance lock descriptor lives in this function's
 * scope, so it is held for the whole dispatcher run, and logging ends only after that run returns.
 */
#include "packagedownloadservice/host/wayfarelmain.h"

#include <iostream>
#include <memory>

#include <boost/program_options.hpp>
#include <boost/system/system_error.hpp>

#include "common/logging/log4cxxlogging/log4cxxlogging.h"
#include "common/logging/nulllogging.h"
#include "common/system/conversions.h"
#include "common/system/systemutils.h"
#include "platform/ipc_folder.h"
#include "platform/private_lock_file.h"
#include "platform/registry.h"
#include "platform/service_control/service_control.h"

namespace po = boost::program_options;

namespace {

// Held in the IPC folder while the service runs.
const char* const kInstanceLockName = "HV_KessvarServerV1.lock";

void LogStatusReport(const char* line)
{
    LogServiceMessage(30, line);
}

void LogRegistryWarning(const char* line)
{
    LogServiceMessage(40, line);
}

// Ends what ConfigureLogging and the log hooks began.
void EndLogging()
{
    hv::platform::scm::SetStatusReportLog(nullptr);
    hv::platform::SetRegistryWarningLog(nullptr);
    // The log4cxx factory is replaced before ShutdownLogging, so no logger made after this comes
    // from it.
    SetLoggerFactory(new NullLoggerFactory);
    ShutdownLogging();
}

// Says why the service does not start (on the error output, in the log and as the status
// text) and ends logging; returns `exitCode`.
int RefuseStart(LoggerHandle& logger, const std::string& text, int exitCode)
{
    // The reason is given on the error output, in the log and as the status text.
    std::cerr << "Wayfarel: " << text << "\n";
    Log(logger, LogLevel::Error, text);
    hv::platform::scm::SetStatusNote(text);
    EndLogging();
    ReleaseLogger(logger);
    return exitCode;
}

} // namespace

int WayfarelMain(int argc, const char* const* argv,
                 const PackageDownloadService::ExecutiveFactory& createExecutive)
{
    po::options_description description("General options", 80, 40);
    description.add_options()("logpath", po::value<std::string>(),
                              "Absolute path to the folder holding log files")(
        "loglevel", po::value<LogLevel>()->default_value(LogLevel::Trace, "TRACE"),
        "Sets the log level. Allowed values: TRACE/DEBUG/INFO/WARN/ERROR")(
        "configpath", po::value<std::string>(), "Absolute path to the configuration folder");
    // Arguments that are not options are ignored.
    po::options_description ignored;
    ignored.add_options()("ignored-argument", po::value<std::vector<std::string>>());
    po::options_description all;
    all.add(description).add(ignored);
    po::positional_options_description positional;
    // A count of -1 sends every bare argument to "ignored-argument", so stray arguments never
    // cause a parse error.
    positional.add("ignored-argument", -1);

    try {
        po::variables_map options;
        try {
            po::store(po::command_line_parser(argc, argv).options(all).positional(positional).run(),
                      options);
            po::notify(options);
        } catch (const po::error& e) {
            std::cerr << "Wayfarel: " << e.what() << "\n" << description;
            // Failing here exits with the usage text before any logging has been set up.
            return kExitBadCommandLine;
        }

        std::wstring configFolder;
        if (options.count("configpath")) {
            configFolder = NarrowToWide(options["configpath"].as<std::string>());
        }

        auto factory = std::make_unique<Log4cxxLoggerFactory>();
        factory->ResetConfiguration();
        // release() hands on the raw pointer, so the unique_ptr no longer deletes the factory.
        SetLoggerFactory(factory.release());
        SetLogLevel(options["loglevel"].as<LogLevel>());

        std::wstring logFolder;
        if (options.count("logpath")) {
            logFolder = NarrowToWide(options["logpath"].as<std::string>());
        }
        // With no --logpath the folder passed is empty.
        ConfigureLogging(logFolder, "serviceLog");
        hv::platform::scm::SetStatusReportLog(&LogStatusReport);
        hv::platform::SetRegistryWarningLog(&LogRegistryWarning);

        LoggerHandle logger = GetLogger("serviceLogger");
        LogTrace(logger, "WinMain");

        // One service per IPC folder: a second one would take over the first one's queue. The
        // lock is a file of the service's own that no member of the folder's group can hold.
        hv::platform::SetIPCFolder(ReadRegistryPath("IPCFolder", true).wstring());
        const std::string folder = hv::platform::SharedDirectory();
        hv::platform::UniqueFd instanceLock;
        std::string lockFailure;
        std::string lockDisplaced;
        const hv::platform::PrivateLockResult lockResult = hv::platform::TakePrivateLock(
            folder, kInstanceLockName, instanceLock, lockFailure, &lockDisplaced);
        // Reported but not fatal: the lock result below still decides whether the service starts.
        if (!lockDisplaced.empty()) {
            // Put there by another member of the IPC folder's group; it keeps nobody out.
            Log(logger, LogLevel::Error,
                std::string("The place of the instance lock '") + kInstanceLockName + "' held " +
                    lockDisplaced);
        }
        // Only Taken goes on; every other result returns through RefuseStart, which ends logging.
        switch (lockResult) {
        case hv::platform::PrivateLockResult::Taken:
            break;
        case hv::platform::PrivateLockResult::HeldElsewhere:
            return RefuseStart(logger,
                               "Another service already uses the IPC folder '" + folder + "'",
                               kExitAlreadyRunning);
        case hv::platform::PrivateLockResult::Failed:
            return RefuseStart(logger, "The instance lock cannot be taken: " + lockFailure,
                               kExitNoInstanceLock);
        }

        auto service = std::make_shared<PackageDownloadService>(configFolder, createExecutive);
        // Set before the dispatcher starts, since serviceMain reads it on the dispatcher thread.
        Service::setInstance(service.get());

        int exitCode = kExitStopped;
        const hv::platform::scm::SERVICE_TABLE_ENTRYW table[] = {
            {service->serviceName().c_str(), &Service::serviceMainEntry}, {nullptr, nullptr}};
        // Blocks until the service stops; an error number of 0 is treated as a normal end.
        if (!hv::platform::scm::StartServiceCtrlDispatcherW(table)) {
            const auto error = hv::platform::scm::GetLastError();
            if (error != 0) {
                LogFormat(logger, LogLevel::Error, "Service::run returned with error 0x%X", error);
                exitCode = kExitDispatcherFailed;
            }
        }

        EndLogging();
        // The service is deleted, which stops the executive, before the instance pointer is
        // cleared.
        service.reset();
        Service::setInstance(nullptr);
        ReleaseLogger(logger);
        return exitCode;
    } catch (const boost::system::system_error&) {
        // Any boost::system::system_error from the body ends here with kExitSystemError and no log
        // line.
        return kExitSystemError;
    }
}
