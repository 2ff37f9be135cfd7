/*
 * Sets up a gtest fixture that runs the service binary as the user daemon in an IPC folder shared
 * with a member group, and gives tests helpers to start, probe and stop it. SetUp must run first:
 * it fills m_ServiceUser, which IsOwnFile and ServiceQueueInPlace compare owners against, and
 * points the platform IPC folder at the test folder so that test clients find the service queue.
 * StartAndWaitForQueue joins StartService with polling for the queue file and the log's
 * "Listening" line. Answers then makes one round trip, and ExpectStopsCleanly ends the run with
 * SIGTERM.
 */
#pragma once
// The real service program running as a user of its own ("daemon" here) in an IPC folder as
// the unit makes it (the service's, sticky, open to the group), and a member of that group
// ("nobody") with a closed folder of its own on the same file system.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"
#include "platform/queue_file_layout.h"
#include "tests/packagedownloadservice/mq_testclient.h"
#include "tests/packagedownloadservice/wayfarel_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/group_member.h"

const char* const kLockName = "HV_KessvarServerV1.lock";

class WayfarelQueuePlace : public WayfarelFixture
{
public:
    void SetUp() override
    {
        if (!CanRunAsMember()) {
            GTEST_SKIP() << "needs root and the user nobody";
        }
        const passwd* daemon = ::getpwnam("daemon");
        if (daemon == nullptr) {
            GTEST_SKIP() << "needs the user daemon";
        }
        m_ServiceUser = daemon->pw_uid;
        WayfarelFixture::SetUp();
        // 0711 lets other users pass through the root to their folders without listing it.
        boost::filesystem::permissions(m_Root.path(), boost::filesystem::perms(0711));
        // The service's folders are handed over recursively through the shell, so a failing chown
        // shows as a nonzero exit code.
        for (const char* folder : {"maps", "config", "logs", "tmp", "jobs"}) {
            ASSERT_EQ(
                RunAsRoot("chown -R daemon: " + ShellQuoted((m_Root.path() / folder).string())), 0);
        }
        ASSERT_EQ(::chown(IpcFolder().c_str(), m_ServiceUser, kMemberGroup), 0);
        // 03770 is setgid and sticky with rwx for owner and group: new entries take kMemberGroup,
        // and only an entry's owner or the folder's owner may remove or rename it.
        ASSERT_EQ(::chmod(IpcFolder().c_str(), 03770), 0);
        // Must come before the test opens any queue through the platform layer.
        hv::platform::SetIPCFolder(IpcFolder().wstring());
        // The member's own folder, on the same file system.
        boost::filesystem::create_directories(MemberFolder());
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(::chown(MemberFolder().c_str(), nobody->pw_uid, kMemberGroup), 0);
        // 0700 keeps daemon out, so the service can neither open nor empty what the member keeps
        // here.
        ASSERT_EQ(::chmod(MemberFolder().c_str(), 0700), 0);
    }

    boost::filesystem::path Queue() const { return IpcFolder() / DAZodOravazore::kServerQueueName; }
    boost::filesystem::path Lock() const { return IpcFolder() / kLockName; }
    boost::filesystem::path MemberFolder() const { return m_Root.path() / "member"; }

    static int RunAsRoot(const std::string& command)
    {
        const int status = std::system(command.c_str());
        // std::system gives -1 when no shell could run; a shell ended by a signal also maps to -1,
        // so only a normal exit code is passed on.
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A file of the service's user with one link.
    bool IsOwnFile(const boost::filesystem::path& path, struct stat& status) const
    {
        // lstat does not follow a symbolic link, and st_nlink == 1 rejects a queue the member has
        // hard-linked elsewhere.
        return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
               status.st_uid == m_ServiceUser && status.st_nlink == 1;
    }

    // The service program as its own user.
    std::unique_ptr<ChildProcess> StartService(NotifySocket& notify,
                                               const std::string& output = "output.txt")
    {
        // The socket is made by the test, so daemon needs write access to send its notifications.
        EXPECT_EQ(::chmod(notify.path().c_str(), 0666), 0);
        return std::make_unique<ChildProcess>(
            "/usr/bin/setpriv",
            std::vector<std::string>{
                "--reuid=daemon", "--regid=daemon", "--groups=" + std::to_string(kMemberGroup),
                "--", HV_BINARY_DIR "/packagedownloadservice/Wayfarel", "--configpath",
                (m_Root.path() / "config").string(), "--logpath", (m_Root.path() / "logs").string(),
                "--loglevel", "trace"},
            std::vector<std::pair<std::string, std::string>>{
                {"HV_REGISTRY_HKLM", (m_Root.path() / "registry-machine.ini").string()},
                {"NOTIFY_SOCKET", notify.path()}},
            (m_Root.path() / output).string());
    }

    // The service's own queue file stands under its name, as the service made it.
    bool ServiceQueueInPlace(ino_t* inode = nullptr) const
    {
        struct stat status
        {
        };
        // Exact mode 0660 and a size equal to QueueFileSize for the server queue's message count
        // and size mark the file the service itself made.
        const bool inPlace = IsOwnFile(Queue(), status) && (status.st_mode & 07777) == 0660 &&
                             status.st_size == static_cast<off_t>(hv::platform::QueueFileSize(
                                                   DAZodOravazore::kServerQueueMessages,
                                                   DAZodOravazore::kServerQueueMessageSize));
        if (inPlace && inode != nullptr) {
            *inode = status.st_ino;
        }
        return inPlace;
    }

    std::unique_ptr<ChildProcess> StartAndWaitForQueue(NotifySocket& notify)
    {
        auto service = StartService(notify);
        // The file may stand before the service listens, so both conditions are awaited; on
        // timeout the output and log are printed.
        EXPECT_TRUE(WaitUntil(
            [&] { return ServiceQueueInPlace() && Log().find("Listening") != std::string::npos; },
            std::chrono::seconds(20)))
            << Output() << Log();
        return service;
    }

    static bool Answers()
    {
        TestClient client(DAZodOravazore::FormatClientQueueName(::getpid()));
        return client.RoundTrip();
    }

    void ExpectStopsCleanly(ChildProcess& service) const
    {
        service.Signal(SIGTERM);
        EXPECT_EQ(service.Wait(std::chrono::seconds(30)), std::optional<int>(0)) << Output();
    }

    // Nothing the placement moved aside is left in the folder.
    void ExpectNothingAside() const
    {
        for (const auto& entry : boost::filesystem::directory_iterator(IpcFolder())) {
            // rfind with position 0 is npos unless the name starts with ".HV_place_".
            EXPECT_EQ(entry.path().filename().string().rfind(".HV_place_", 0), std::string::npos)
                << entry.path();
        }
    }

    // Filled from daemon's passwd entry in SetUp; until then it is 0, root's uid.
    uid_t m_ServiceUser = 0;
};
