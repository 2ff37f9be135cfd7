// A member of the IPC folder's group against the real service program: whatever the member puts
// in place of the service queue or of the instance lock, before the start or while the service
// runs, the service answers again within seconds, says what happened, and never runs without
// its lock. The folder here is the group's without the sticky bit, so that the member can remove
// and rename the service's files.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"
#include "tests/packagedownloadservice/mq_testclient.h"
#include "tests/packagedownloadservice/wayfarel_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/group_member.h"
#include "tests/support/tmpfs_mount.h"

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

// The instance lock's file name in the IPC folder; the tests check its mode, hold it and put a
// folder in its place.
const char* const kLockName = "HV_KessvarServerV1.lock";

class WayfarelIpcPlace : public WayfarelFixture
{
public:
    // The skip comes before the base SetUp, so a skipped test creates no files.
    void SetUp() override
    {
        if (!CanRunAsMember()) {
            GTEST_SKIP() << "needs root and the user nobody";
        }
        WayfarelFixture::SetUp();
        // Others may pass through the scratch root but not list it, so the member user can reach
        // the IPC folder inside it.
        fs::permissions(m_Root.path(), fs::perms(0711));
        ASSERT_EQ(::chown(IpcFolder().c_str(), 0, kMemberGroup), 0);
        // Group rwx plus setgid, so files made in the folder get the member group; no sticky bit,
        // so the member can remove and rename files it does not own.
        ASSERT_EQ(::chmod(IpcFolder().c_str(), 02770), 0);
        // The test's own queue helpers must use the same folder the service reads from the
        // registry file.
        hv::platform::SetIPCFolder(IpcFolder().wstring());
    }

    fs::path Queue() const { return IpcFolder() / DAZodOravazore::kServerQueueName; }
    fs::path Lock() const { return IpcFolder() / kLockName; }

    // The service's own queue file stands under its name.
    bool ServiceQueueInPlace() const
    {
        struct stat status
        {
        };
        // lstat, so a link or folder under the name never counts; the owner must be this process's
        // user and the size that of a freshly made service queue, which a member's file of another
        // owner or shape fails.
        return ::lstat(Queue().c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
               status.st_uid == ::geteuid() &&
               status.st_size == static_cast<off_t>(hv::platform::QueueFileSize(
                                     DAZodOravazore::kServerQueueMessages,
                                     DAZodOravazore::kServerQueueMessageSize));
    }

    std::unique_ptr<ChildProcess> StartAndWaitForQueue(NotifySocket& notify)
    {
        auto service = Start(notify);
        // Waits for both the file and the log line, so the test sends only once the service is
        // reading the queue.
        EXPECT_TRUE(WaitUntil(
            [&] { return ServiceQueueInPlace() && Log().find("Listening") != std::string::npos; },
            20s))
            << Output();
        return service;
    }

    bool Answers() const
    {
        // The client's queue is named after this process, so each call reuses one name.
        TestClient client(DAZodOravazore::FormatClientQueueName(::getpid()));
        return client.RoundTrip();
    }

    void ExpectStopsCleanly(ChildProcess& service) const
    {
        service.Signal(SIGTERM);
        EXPECT_EQ(service.Wait(30s), std::optional<int>(0)) << Output();
    }

    // A queue of the service's shape that belongs to the member, under another name.
    fs::path MembersQueue() const
    {
        // Made by the test process with the service queue's shape and then handed to user 65534
        // and the member group, so only its owner differs from a queue the service would make.
        const std::string name = "HV_55555555";
        hv::platform::CreateQueue(name, DAZodOravazore::kServerQueueMessages,
                                  DAZodOravazore::kServerQueueMessageSize);
        const fs::path path = IpcFolder() / name;
        EXPECT_EQ(::chown(path.c_str(), 65534, kMemberGroup), 0);
        return path;
    }

    // The member's folder in place of `path`, holding a file, closed to everyone else.
    static std::string FolderInPlace(const fs::path& path)
    {
        const std::string quoted = ShellQuoted(path.string());
        // A non-empty folder that only its owner can open, so an rmdir alone cannot clear the
        // name.
        return "rm -f " + quoted + " && mkdir " + quoted + " && touch " + quoted +
               "/x && chmod 700 " + quoted;
    }
};

struct QueueAttack
{
    const char* name;
    // The member's shell command against the running service.
    std::string (*command)(WayfarelIpcPlace&);
    // The test expects this line exactly once in the log, together with exactly one line starting
    // "ERROR: Message queue file".
    const char* error; // the service's one Error line
};

const QueueAttack kQueueAttacks[] = {
    {"Removed",
     [](WayfarelIpcPlace& test) { return "rm -f " + ShellQuoted(test.Queue().string()); },
     "ERROR: Message queue file removed: made afresh"},
    {"RenamedOverByAMembersQueue",
     [](WayfarelIpcPlace& test) {
         // MembersQueue runs here, in the test process, before the member's shell runs the move.
         return "mv -f " + ShellQuoted(test.MembersQueue().string()) + " " +
                ShellQuoted(test.Queue().string());
     },
     "ERROR: Message queue file replaced by a file of user 65534: made afresh"},
    {"ReplacedByAFolder",
     [](WayfarelIpcPlace& test) { return WayfarelIpcPlace::FolderInPlace(test.Queue()); },
     "ERROR: Message queue file replaced by a folder: made afresh"},
};

class WayfarelQueueAttack : public WayfarelIpcPlace, public testing::WithParamInterface<QueueAttack>
{
};

} // namespace

TEST_P(WayfarelQueueAttack, WhileRunningIsNoticedWithinSecondsAndTheQueueMadeAfresh)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    ASSERT_TRUE(Answers());

    ASSERT_EQ(RunAsMember(GetParam().command(*this)), 0);
    // The service must notice within five seconds, even though no request arrives to prompt it.
    EXPECT_TRUE(WaitUntil([&] { return Log().find(GetParam().error) != std::string::npos; }, 5s))
        << Log();
    ASSERT_TRUE(WaitUntil([&] { return ServiceQueueInPlace(); }, 5s));
    EXPECT_TRUE(Answers());
    EXPECT_TRUE(service->Running());
    // Exactly one such line: after making the queue afresh the service does not keep reporting it.
    EXPECT_EQ(CountOccurrences(Log(), "ERROR: Message queue file"), 1U) << Log();
    ExpectStopsCleanly(*service);
}

INSTANTIATE_TEST_SUITE_P(Member, WayfarelQueueAttack, testing::ValuesIn(kQueueAttacks),
                         [](const testing::TestParamInfo<QueueAttack>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(WayfarelIpcPlace, AMembersFolderOrQueueInPlaceBeforeTheStartIsRemoved)
{
    // One round for a member's folder and one for a member's queue, each left in place before the
    // service starts.
    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "folder" : "queue");
        ASSERT_EQ(RunAsMember(folder ? FolderInPlace(Queue())
                                     : "mv -f " + ShellQuoted(MembersQueue().string()) + " " +
                                           ShellQuoted(Queue().string())),
                  0);
        NotifySocket notify(m_Root.path() / "notify.sock");
        auto service = StartAndWaitForQueue(notify);
        EXPECT_TRUE(Answers());
        ExpectStopsCleanly(*service);
        // Removed so that the next round can make its notify socket at the same path.
        fs::remove(m_Root.path() / "notify.sock");
    }
}

TEST_F(WayfarelIpcPlace, AMemberCanNeitherOpenNorHoldTheLockOfARunningService)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    struct stat status
    {
    };
    ASSERT_EQ(::lstat(Lock().c_str(), &status), 0);
    // Owner-only mode, so the group membership that gives access to the folder gives none to the
    // lock file.
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    const std::string lock = ShellQuoted(Lock().string());
    // A failed redirection makes the member's shell exit nonzero: first opening for reading, then
    // for appending.
    EXPECT_NE(RunAsMember("exec 2>/dev/null 9<" + lock), 0);
    EXPECT_NE(RunAsMember("exec 2>/dev/null 9>>" + lock), 0);
    ExpectStopsCleanly(*service);
}

TEST_F(WayfarelIpcPlace, AMembersHeldLockFileOrFolderDoesNotKeepTheServiceOutNorLetASecondIn)
{
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "held file");
        // A member's lock file under a shared lock that it keeps until the test ends, or its
        // folder in place of the lock.
        std::unique_ptr<ChildProcess> holder;
        if (folder) {
            ASSERT_EQ(RunAsMember(FolderInPlace(Lock())), 0);
        } else {
            const std::string lock = ShellQuoted(Lock().string());
            // The member opens or creates the lock file, takes a shared lock on it and keeps it
            // while sleep runs in the same shell.
            const auto command =
                MemberCommand("exec 9>>" + lock + " && flock -s 9 && exec sleep 600");
            holder = std::make_unique<ChildProcess>(
                command.front(), std::vector<std::string>(command.begin() + 1, command.end()));
            // The member makes the file before it takes its lock: wait for the lock itself.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    // The test's own non-blocking exclusive attempt fails only while the member's
                    // shared lock is held.
                    return fs::exists(Lock()) &&
                           ::system(("flock -n -x " + lock + " true").c_str()) != 0;
                },
                20s));
        }
        NotifySocket notify(m_Root.path() / "notify.sock");
        auto service = StartAndWaitForQueue(notify);
        EXPECT_TRUE(Answers());
        NotifySocket secondNotify(m_Root.path() / "notify2.sock");
        auto second = Start(secondNotify, {}, "output2.txt");
        // The second start must end with exit code 4 while the first runs, so the member's lock or
        // folder lets no second instance in.
        EXPECT_EQ(second->Wait(20s), std::optional<int>(4)) << Output("output2.txt");
        EXPECT_TRUE(Answers());
        ExpectStopsCleanly(*service);
        fs::remove(m_Root.path() / "notify.sock");
        fs::remove(m_Root.path() / "notify2.sock");
    }
}

TEST_F(WayfarelIpcPlace, ALockThatCannotBeTakenEndsTheServiceWithItsOwnCode)
{
    // A mount point in place of the lock file, which cannot be removed while mounted.
    fs::create_directories(Lock());
    const TmpfsMount mount(Lock(), "size=1m");
    if (!mount.Mounted()) {
        GTEST_SKIP() << "mounting failed";
    }
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = Start(notify);
    // The service ends on its own with code 5 and reports the reason in its output, its log and
    // its notify status.
    EXPECT_EQ(service->Wait(20s), std::optional<int>(5)) << Output();
    EXPECT_NE(Output().find("Wayfarel: The instance lock cannot be taken: "), std::string::npos)
        << Output();
    EXPECT_NE(Log().find("ERROR: The instance lock cannot be taken: "), std::string::npos);
    EXPECT_TRUE(notify.WaitFor("The instance lock cannot be taken", 1s));
    // No service queue exists afterwards, so the failure to take the lock ends the service before
    // it makes its queue.
    EXPECT_FALSE(fs::exists(Queue()));
}
