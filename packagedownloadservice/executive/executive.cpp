#include "packagedownloadservice/executive/executive.h"

#include <stdexcept>
#include <utility>

#include <unistd.h>

#include "common/mappackage/imapdirectory.h"
#include "common/mappackage/mapdirectoryexception.h"
#include "common/system/gameversion.h"
#include "common/system/systemutils.h"
#include "packagedownloadservice/executive/startupcleanup.h"
#include "packagedownloadservice/executive/versiontext.h"

namespace DAZodOravazore {

namespace {

template <typename Part> Part Require(Part part, const char* what)
{
    if (!part) {
        throw std::runtime_error(std::string("Executive part missing: ") + what);
    }
    return part;
}

} // namespace

CExecutive::CExecutive(ExecutiveParts parts)
    : m_Logger(GetLogger("[E ]")), m_CompletionWait(parts.completionWait),
      m_ProgressWait(parts.progressWait),
      m_ArchiveSync(parts.archiveSync ? parts.archiveSync : ArchiveSync(SyncArchiveFile)),
      m_PlacementSync(parts.placementSync ? parts.placementSync : PlacementSync(SyncPlacement))
{
    m_JobFactory = Require(parts.jobFactory, "job factory")(this);
    if (auto server = Require(parts.serverCommunication, "message-queue server")(this)) {
        auto restored = std::make_unique<CRestoredResults>(std::move(server));
        m_RestoredResults = restored.get();
        m_ServerCommunication = std::move(restored);
    }
    m_MapDirectory = Require(parts.mapDirectory, "map package directory")();
    if (!m_JobFactory || !m_ServerCommunication || !m_MapDirectory) {
        throw std::runtime_error("Executive part could not be built");
    }
    // Without a usable system temporary folder the service still serves its clients; a
    // configured temporary folder may make up for it.
    try {
        m_TempFolder = GetTemporaryFolder().wstring();
    } catch (const std::exception& e) {
        Log(std::string("No usable system temporary folder: ") + e.what(), LogLevel::Error);
    }
    LogDiag(m_Logger, GetVersionText());
    if (parts.finishedJobsDelay) {
        m_Reaper = std::make_unique<CFinishedJobReaper>(*parts.finishedJobsDelay,
                                                        [this] { return ReapFinishedJobs(); });
    }
}

CExecutive::~CExecutive()
{
    try {
        StopSequence();
    } catch (const std::exception& e) {
        Log(std::string("Exception! ") + e.what(), LogLevel::Error);
    }
    for (auto& job : m_Jobs) {
        job.reset();
    }
    m_Jobs.clear();
    m_MapDirectory.reset();
    m_ServerCommunication.reset();
    m_JobFactory.reset();
    ReleaseLogger(m_Logger);
}

void CExecutive::Log(const std::string& message, LogLevel level)
{
    ::Log(m_Logger, level, message);
}

std::function<void(const std::string&, LogLevel)> CExecutive::LogReport()
{
    return [this](const std::string& message, LogLevel level) { Log(message, level); };
}

void CExecutive::Start(std::optional<std::wstring> configFolder)
{
    OperationLock lock(m_OperationLock);
    Log("Starting up", LogLevel::Trace);
    if (m_Stopping) {
        return;
    }
    WarnIfPrivileged();
    try {
        LoadConfiguration(std::move(configFolder));
        RemoveInstallLeftovers(m_MapPackagePath, LogReport());
        try {
            m_MapDirectory->Refresh(m_MapPackagePath);
        } catch (const CMapDirectoryException& e) {
            Log(std::string("CMapDirectoryException! ") + e.what(), LogLevel::Error);
        }
    } catch (const std::exception& e) {
        Log(std::string("Exception! ") + e.what(), LogLevel::Error);
        return;
    }
    // Whatever the saved jobs file holds, the clients can still reach the service.
    RestoreJobs();
    try {
        m_ServerCommunication->StartUp(m_IPCFolder);
        Log("Started", LogLevel::Trace);
    } catch (const std::exception& e) {
        Log(std::string("Exception! ") + e.what(), LogLevel::Error);
    }
}

void CExecutive::WarnIfPrivileged()
{
    if (::geteuid() == 0) {
        Log("Running as root: install the service to run as its own unprivileged user",
            LogLevel::Warn);
    }
}

void CExecutive::Stop()
{
    StopSequence();
}

// Never joins, while holding the operation lock, a thread that waits or will wait for it: the
// listener may be inside a request, a job inside JobFinished or IsPackagePresent.
void CExecutive::StopSequence()
{
    if (m_Reaper) {
        m_Reaper->Stop();
    }
    {
        OperationLock lock(m_OperationLock);
        Log("Stopping", LogLevel::Trace);
        m_Stopping = true;
    }
    // No checkpoint may overwrite the file that this stop writes. Only the stop that ends the
    // checkpoints owns the file; a repeated stop sequence leaves it alone.
    std::unique_ptr<CSavedJobsCheckpoint> checkpoint;
    {
        std::lock_guard<std::mutex> guard(m_CheckpointMutex);
        checkpoint = std::move(m_Checkpoint);
        m_CheckpointTaken = true;
    }
    m_CheckpointChanged.notify_all();
    if (checkpoint) {
        checkpoint->Stop();
    }
    m_ServerCommunication->ShutDown();
    // Query jobs still waiting for a worker end without running: their Stop below is at once.
    m_JobFactory->StopWaitingJobs();

    std::vector<IJob*> saving;
    std::vector<IJob*> jobs;
    {
        OperationLock lock(m_OperationLock);
        saving = RequestJobSaves();
        // While stopping no job is added or removed, so these stay valid after the lock.
        for (const auto& job : m_Jobs) {
            jobs.push_back(job.get());
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_CheckpointMutex);
        m_SavesRequested = true;
    }
    m_CheckpointChanged.notify_all();
    for (IJob* job : saving) {
        job->Stop();
    }
    {
        OperationLock lock(m_OperationLock);
        WriteSavedJobs(saving, checkpoint.get());
        Log("Stopping Jobs", LogLevel::Trace);
    }
    for (IJob* job : jobs) {
        job->Stop();
    }
    OperationLock lock(m_OperationLock);
    Log("All jobs stopped", LogLevel::Trace);
    Log("Stopped", LogLevel::Trace);
}

std::string CExecutive::GetVersionText()
{
    // The program's version does not change while it runs: worked out once, with the error
    // that kept it unknown, if any.
    static const std::pair<std::string, std::string> found = [] {
        try {
            const CGameVersion version;
            return std::make_pair(FormatVersionText(version.GetGameVersionString()), std::string());
        } catch (const std::exception& e) {
            return std::make_pair(std::string("Unknown version"), std::string(e.what()));
        }
    }();
    if (!found.second.empty()) {
        Log(found.second, LogLevel::Error);
    }
    return found.first;
}

} // namespace DAZodOravazore
