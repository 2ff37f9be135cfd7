/*
 * Starts the service program HV_WAYFAREL as a child process, giving it its own folders, a registry
 * file and a configuration with the one server entry passed in. The constructor writes the files,
 * builds the child's argument list and environment, and spawns it. After construction,
 * WaitForQueue must report true before a client talks to the service: it watches for the server
 * queue in the IPC folder. The destructor sends SIGTERM and reaps the child, and a failed spawn
 * leaves the pid at -1 so both skip their work.
 */
#pragma once
// The real service program in a scratch folder for the benchmarks: registry file, IPC folder,
// configuration with one server, logs at Info. Stopped as the service manager stops it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "packagedownloadservice/protocol/queues.h"

extern char** environ;

class ServiceProcess
{
public:
    // `server` is the configuration's server entry inside <server>, the address and properties.
    ServiceProcess(const boost::filesystem::path& root, const std::string& server) : m_Root(root)
    {
        namespace fs = boost::filesystem;
        // All six folders exist before any file below is written into them or named in the
        // configuration.
        for (const char* folder : {"maps", "ipc", "config", "logs", "tmp", "jobs"}) {
            fs::create_directories(root / folder);
        }
        // The service finds this file through HV_REGISTRY_HKLM in its environment; it points the
        // map package path and the IPC folder into the scratch root.
        std::ofstream(root / "registry.ini")
            << "[SOFTWARE\\Brannoc Games\\Configuration\\4.1]\nMapPackagePath=REG_SZ:"
            << (root / "maps").string() << "\nIPCFolder=REG_SZ:" << (root / "ipc").string() << "\n";
        std::ofstream(root / "config" / "config.xml")
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration version=\"1\">\n"
               "<servers><server>"
            << server
            << "</server></servers>\n"
               "<directories><tempfolder>"
            << (root / "tmp").string() << "</tempfolder><persistedjobsfolder>"
            << (root / "jobs").string()
            << "/</persistedjobsfolder></directories>\n</configuration>\n";
        const std::string registry = "HV_REGISTRY_HKLM=" + (root / "registry.ini").string();
        std::vector<std::string> environment{registry};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            // Drops the inherited sd_notify socket variable (14 is the length of
            // "NOTIFY_SOCKET="), so the child has no manager socket to report to.
            if (std::strncmp(*variable, "NOTIFY_SOCKET=", 14) != 0) {
                environment.emplace_back(*variable);
            }
        }
        const std::vector<std::string> arguments{
            HV_WAYFAREL, "--configpath",           (root / "config").string(),
            "--logpath", (root / "logs").string(), "--loglevel",
            "INFO"};
        // The raw pointers point into arguments and environment, which outlive the posix_spawn
        // call because all are locals of the constructor.
        std::vector<char*> argv;
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& variable : environment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        // On failure m_Pid is set to -1.
        if (::posix_spawn(&m_Pid, HV_WAYFAREL, nullptr, nullptr, argv.data(), envp.data()) != 0) {
            m_Pid = -1;
        }
    }
    ~ServiceProcess()
    {
        // waitpid blocks until the service has exited, so no zombie is left and its files are
        // closed before the caller removes the folder.
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            ::waitpid(m_Pid, nullptr, 0);
        }
    }
    // A copy would signal and wait for the same child a second time.
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t Pid() const { return m_Pid; }

    // Polls every 10 ms for up to 30 s; false on timeout or when nothing was spawned.
    bool WaitForQueue() const
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (m_Pid > 0 &&
               !boost::filesystem::exists(m_Root / "ipc" / DAZodOravazore::kServerQueueName)) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_Pid > 0;
    }

private:
    boost::filesystem::path m_Root;
    pid_t m_Pid = -1;
};
