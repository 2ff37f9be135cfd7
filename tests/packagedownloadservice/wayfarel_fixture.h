/*
 * Builds a scratch installation for the real service program and starts it as a child process.
 * SetUp makes the folders, writes a registry file that points the map path and the IPC folder into
 * the scratch root, writes a configuration with one dummy server and puts the default map package
 * in place. Start launches the built binary with that registry file and the test's notify socket
 * in its environment and the config and log folders on its command line. A test may call
 * WriteConfiguration again after SetUp to change the server, but only before Start. The accessors
 * read back what the service left in the scratch root.
 */
#pragma once
// The real service program in a scratch root: registry file, IPC folder, configuration, logs
// and a notify socket of the test's own.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "common/mappackage/mapdirectory.h"
#include "tests/common/maploading_packages.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/notify_socket.h"
#include "tests/support/scratch_folder.h"

class WayfarelFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        namespace fs = boost::filesystem;
        for (const char* folder : {"maps", "ipc", "config", "logs", "tmp", "jobs"}) {
            fs::create_directories(m_Root.path() / folder);
        }
        // The service finds its map folder and IPC folder only through this file, which Start
        // passes to it as HV_REGISTRY_HKLM, so both paths stay inside the scratch root.
        WriteFileText(m_Root.path() / "registry-machine.ini",
                      "[SOFTWARE\\Brannoc Games\\Configuration\\4.1]\n"
                      "MapPackagePath=REG_SZ:" +
                          (m_Root.path() / "maps").string() +
                          "\n"
                          "IPCFolder=REG_SZ:" +
                          IpcFolder().string() + "\n");
        // The default server; a test that needs other server properties overwrites the whole file
        // with its own.
        WriteConfiguration("<url>dummy://localhost</url>");
        // An installation always holds the default map.
        TestPackage defaultMap;
        defaultMap.uid = DEFAULT_MAP_UID;
        defaultMap.name = "Default";
        WriteTestPackage(m_Root.path() / "maps" / "Default", defaultMap);
    }

    // The configuration with one server: `server` is what <server> holds, its address and
    // properties.
    void WriteConfiguration(const std::string& server)
    {
        WriteFileText(m_Root.path() / "config" / "config.xml",
                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration version=\"1\">\n"
                      "<servers><server>" +
                          server +
                          "</server></servers>\n"
                          "<directories><tempfolder>" +
                          (m_Root.path() / "tmp").string() + "</tempfolder><persistedjobsfolder>" +
                          (m_Root.path() / "jobs").string() +
                          "/</persistedjobsfolder></directories>\n</configuration>\n");
    }

    // Each call starts a separate process; a second service needs its own `output` file so that
    // the two outputs do not mix in one file.
    std::unique_ptr<ChildProcess>
    Start(NotifySocket& notify, std::vector<std::pair<std::string, std::string>> environment = {},
          const std::string& output = "output.txt")
    {
        // Appended to the caller's pairs, so every start gets the scratch registry and this notify
        // socket whatever else the caller passes.
        environment.emplace_back("HV_REGISTRY_HKLM",
                                 (m_Root.path() / "registry-machine.ini").string());
        environment.emplace_back("NOTIFY_SOCKET", notify.path());
        return std::make_unique<ChildProcess>(
            HV_BINARY_DIR "/packagedownloadservice/Wayfarel",
            std::vector<std::string>{"--configpath", (m_Root.path() / "config").string(),
                                     "--logpath", (m_Root.path() / "logs").string(), "--loglevel",
                                     "trace"},
            environment, (m_Root.path() / output).string());
    }

    boost::filesystem::path IpcFolder() const { return m_Root.path() / "ipc"; }
    // The service writes this file under the folder given to it as --logpath.
    boost::filesystem::path LogFile() const { return m_Root.path() / "logs" / "serviceLog.txt"; }
    std::string Log() const { return ReadFileText(LogFile()); }
    std::string Output(const std::string& name = "output.txt") const
    {
        return ReadFileText(m_Root.path() / name);
    }
    boost::filesystem::path SavedJobs() const { return m_Root.path() / "jobs" / "SavedJobs.bin"; }

    // Every path the fixture hands out is under this folder.
    ScratchFolder m_Root;
};
