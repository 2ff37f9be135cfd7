/*
 * Sets up one scratch installation per object. The constructor makes the maps, ipc, config, temp
 * and persisted folders, writes a registry ini naming the maps and ipc folders, points
 * HV_REGISTRY_HKLM at it and writes config.xml. The destructor puts the variable back as it was.
 * Tests may call WriteRegistry or WriteConfig again to replace either file.
 */
#pragma once
// A scratch installation for executive tests: registry file, map package, IPC,
// configuration, temporary and persisted-jobs folders, and a captured log.
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "tests/support/capturing_logger.h"
#include "tests/support/scratch_folder.h"

class ExecutiveEnvironment
{
public:
    ExecutiveEnvironment()
    {
        // Kept so the destructor can restore a value that was set before the test, instead of
        // unsetting it.
        const char* previous = std::getenv("HV_REGISTRY_HKLM");
        if (previous) {
            m_PreviousRegistry = previous;
        }
        for (const auto* name : {"maps", "ipc", "config", "temp", "persisted"}) {
            boost::filesystem::create_directories(m_Root.path() / name);
        }
        WriteRegistry(Path("maps"), Path("ipc"));
        setenv("HV_REGISTRY_HKLM", Path("registry.ini").c_str(), 1);
        // The persisted folder is passed with a trailing slash; SavedJobs builds the same folder
        // followed by SavedJobs.bin.
        WriteConfig(Path("temp"), Path("persisted") + "/");
    }
    ~ExecutiveEnvironment()
    {
        if (m_PreviousRegistry) {
            setenv("HV_REGISTRY_HKLM", m_PreviousRegistry->c_str(), 1);
        } else {
            unsetenv("HV_REGISTRY_HKLM");
        }
    }
    // Not copyable, since each copy's destructor would restore the environment variable again.
    ExecutiveEnvironment(const ExecutiveEnvironment&) = delete;
    ExecutiveEnvironment& operator=(const ExecutiveEnvironment&) = delete;

    std::string Path(const std::string& name) const { return (m_Root.path() / name).string(); }
    std::wstring WPath(const std::string& name) const { return (m_Root.path() / name).wstring(); }
    std::wstring ConfigFolder() const { return WPath("config"); }
    std::string SavedJobs() const { return Path("persisted") + "/SavedJobs.bin"; }

    void WriteRegistry(const std::string& maps, const std::string& ipc)
    {
        std::ofstream(Path("registry.ini")) << "[SOFTWARE\\Brannoc Games\\Configuration\\4.1]\n"
                                            << "MapPackagePath=REG_SZ:" << maps << "\n"
                                            << "IPCFolder=REG_SZ:" << ipc << "\n";
    }
    void WriteConfig(const std::string& temp, const std::string& persisted)
    {
        std::ofstream(Path("config") + "/config.xml")
            << "<configuration version=\"1\"><servers>"
            << "<server><url>dummy://one</url><forcePresent>true</forcePresent></server>"
            << "<server><url>http://two/</url></server></servers>"
            << "<directories><tempfolder>" << temp << "</tempfolder><persistedjobsfolder>"
            << persisted << "</persistedjobsfolder></directories></configuration>";
    }

    // Declared before m_Root, so the captured log is built first and ends last.
    ScopedCapturingLog log;

private:
    ScratchFolder m_Root;
    std::optional<std::string> m_PreviousRegistry;
};
