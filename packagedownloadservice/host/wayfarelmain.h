#pragma once
#include "packagedownloadservice/host/packagedownloadservice.h"

// Exit codes of the service program.
enum WayfarelExitCode
{
    kExitStopped = 0,          // the dispatcher returned after the service stopped
    kExitDispatcherFailed = 1, // the dispatcher could not run
    kExitSystemError = 2,      // a system or file-system error reached the entry point
    kExitBadCommandLine = 3,   // the command line was rejected
    kExitAlreadyRunning = 4,   // another service uses the same IPC folder
    kExitNoInstanceLock = 5,   // the instance lock cannot be taken for another reason
};

// The service program: command line, logging, the service object and the dispatcher.
int WayfarelMain(int argc, const char* const* argv,
                 const PackageDownloadService::ExecutiveFactory& createExecutive);
