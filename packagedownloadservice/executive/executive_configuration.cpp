// The executive's configuration: "config.xml" in the configuration folder and the registry
// values "MapPackagePath" and "IPCFolder".
#include <boost/filesystem/operations.hpp>

#include "common/system/conversions.h"
#include "common/system/systemutils.h"
#include "packagedownloadservice/executive/executive.h"
#include "packagedownloadservice/executive/folderwriteprobe.h"

namespace DAZodOravazore {

namespace {

const wchar_t* const CONFIG_FILE_NAME = L"config.xml";

// Errors such as a denied permission go into the error code instead of being thrown, so a path
// that cannot be checked counts as absent.
bool Exists(const std::wstring& path)
{
    boost::system::error_code error;
    return boost::filesystem::exists(path, error);
}

// A path that exists but is a file, or that cannot be queried, gives false, and the caller then
// falls back to the OS temporary folder.
bool IsFolder(const std::wstring& path)
{
    boost::system::error_code error;
    return boost::filesystem::is_directory(path, error);
}

} // namespace

void CExecutive::LoadConfiguration(std::optional<std::wstring> configFolder)
{
    Log("Loading configuration", LogLevel::Trace);
    // With no configuration folder the path is just "config.xml", which resolves against the
    // process's current directory.
    const boost::filesystem::path path =
        boost::filesystem::path(configFolder.value_or(std::wstring())) / CONFIG_FILE_NAME;
    Log("Loading configuration from '" + path.string() + "'", LogLevel::Info);

    // The map package path comes from the registry before the configuration file is read; a
    // missing folder is only logged and loading goes on.
    ReadMapPackagePath();
    Log("Map Package Directory is '" + WideToNarrow(m_MapPackagePath) + "'", LogLevel::Info);
    if (!Exists(m_MapPackagePath)) {
        Log("The specified map package directory '" + WideToNarrow(m_MapPackagePath) +
                "' does not exist!",
            LogLevel::Error);
    }

    // Unlike ReloadConfiguration, exceptions from CConfiguration are not caught here: they reach
    // the caller, and the steps after this one are skipped.
    m_Configuration = CConfiguration(path.wstring());
    ApplyConfiguration();
    m_IPCFolder = ReadRegistryPath("IPCFolder", true).wstring();
}

void CExecutive::ReadMapPackagePath()
{
    m_MapPackagePath = ReadRegistryPath("MapPackagePath", false).wstring();
}

void CExecutive::ApplyConfiguration()
{
    Log("Applying configuration", LogLevel::Trace);
    m_Servers = m_Configuration.m_Servers;
    m_TempFolder = m_Configuration.m_TempFolder;
    // The fallback path, or an empty one if no OS folder is available, is written back into
    // m_Configuration so that the stored configuration matches the folder actually used.
    if (!IsFolder(m_TempFolder)) {
        Log("Configured temporary folder '" + WideToNarrow(m_TempFolder) +
                "' does not exist! Falling back to OS default.",
            LogLevel::Error);
        try {
            m_TempFolder = GetTemporaryFolder().wstring();
        } catch (const std::exception& e) {
            Log(std::string("No usable temporary folder: ") + e.what(), LogLevel::Error);
            m_TempFolder.clear();
        }
        m_Configuration.m_TempFolder = m_TempFolder;
    }
    std::string why;
    // An empty folder skips the probe. An unwritable folder is only logged and is still kept.
    if (!m_TempFolder.empty() && !CanWriteInFolder(m_TempFolder, why)) {
        Log("Temporary folder '" + WideToNarrow(m_TempFolder) + "' cannot be written (" + why +
                ")! Downloads will fail.",
            LogLevel::Error);
    }
    m_PersistedJobsFolder = m_Configuration.m_PersistedJobsFolder;
}

void CExecutive::ReloadConfiguration()
{
    // The lock is held across the job check and the configuration swap, so the job list cannot
    // change between them.
    OperationLock lock(m_OperationLock);
    Log("Reloading configuration", LogLevel::Trace);
    // Finished jobs are dropped first, so that only jobs still present block the reload.
    DeleteFinishedJobs();
    if (!m_Jobs.empty()) {
        Log("Could not reload configuration file as jobs are still present", LogLevel::Warn);
        return;
    }
    try {
        // The file is parsed into a local object first: if parsing throws, the current
        // configuration and the values already applied stay unchanged.
        CConfiguration configuration(m_Configuration.m_ConfigFilePath);
        m_Configuration = std::move(configuration);
        ApplyConfiguration();
    } catch (const std::exception& e) {
        Log(std::string("Exception! ") + e.what(), LogLevel::Error);
    }
}

void CExecutive::GetConfigurationFilePath(std::wstring& path)
{
    try {
        // absolute() resolves against the current directory. weakly_canonical() resolves only the
        // part of the path that exists, so a missing file still yields a path. Any failure leaves
        // the path empty.
        const auto full = boost::filesystem::weakly_canonical(
            boost::filesystem::absolute(m_Configuration.m_ConfigFilePath));
        path = NarrowToWide(full.string());
    } catch (const std::exception& e) {
        Log(e.what(), LogLevel::Error);
        path.clear();
    }
}

std::vector<ServerAddress> CExecutive::GetServers()
{
    return m_Servers;
}

// If the version text cannot be obtained, "Unknown" is reported instead.
void CExecutive::GetVersion(std::wstring& version)
{
    try {
        version = NarrowToWide(GetVersionText());
    } catch (const std::exception& e) {
        Log(e.what(), LogLevel::Error);
        version = L"Unknown";
    }
}

} // namespace DAZodOravazore
