#pragma once
// The parts an executive builds for itself and the waits it uses. The service hands in the
// real parts; tests hand in small fakes and short waits.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "packagedownloadservice/communication/iservercommunication.h"
#include "packagedownloadservice/executive/iexecutive.h"
#include "packagedownloadservice/executive/ijobfactory.h"
#include "packagedownloadservice/executive/packageplacement.h"
#include "packagedownloadservice/executive/savedjobscheckpoint.h"

class IMapDirectory;

struct ExecutiveParts
{
    // The message-queue server, not started, reporting to the executive.
    std::function<std::unique_ptr<DAZodOravazore::IServerCommunication>(
        DAZodOravazore::IExecutive*)>
        serverCommunication;
    // An empty map package directory.
    std::function<std::unique_ptr<IMapDirectory>()> mapDirectory;
    // The job factory, handing the executive to every job it makes.
    std::function<std::unique_ptr<IJobFactory>(DAZodOravazore::IExecutive*)> jobFactory;
    // How long a successful job completion waits for the operation lock before it is dropped.
    std::chrono::milliseconds completionWait{std::chrono::seconds(60)};
    // How long a progress report waits for the operation lock before it is dropped.
    std::chrono::milliseconds progressWait{100};
    // Forces a download's archive to disk before the saved jobs file names its resume point,
    // and an upload's packed files and their folders before its entry names them.
    DAZodOravazore::ArchiveSync archiveSync;
    // Forces an installed package, and then the folder it was renamed into, to disk.
    DAZodOravazore::PlacementSync placementSync;
    // How long after a job's end the finished jobs are deleted without waiting for a request;
    // none: only at the start of requests.
    std::optional<std::chrono::milliseconds> finishedJobsDelay;
};
