// A member of the IPC folder's group against the real service program running as a user of its
// own ("daemon" here) in an IPC folder as the unit makes it (the service's, sticky, open to the
// group), so that the service can neither empty a member's closed folder nor open its files:
// whatever the member puts under the
// service queue's name or the instance lock's name, before the start or at the moment the
// service puts a new queue in place, the service starts, takes the name back in one step and
// answers; what the member put there is gone from the name.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"
#include "platform/queue_file_layout.h"
#include "tests/packagedownloadservice/mq_testclient.h"
#include "tests/packagedownloadservice/wayfarel_queueplace_fixture.h"
#include "tests/support/file_text.h"
#include "tests/support/group_member.h"
#include "tests/support/unprivileged_child.h"

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

struct Plant
{
    const char* name;
    // The member's shell command that puts its entry at the path given.
    std::string (*command)(WayfarelQueuePlace& test, const std::string& at);
    // Made by the test itself (the service's own user) instead.
    void (*own)(const std::string& at);
    const char* held; // the Error line's description, empty when none is written
    bool removable;   // the service can remove it, else it stays moved aside
};

std::string Quoted(const std::string& text)
{
    return ShellQuoted(text);
}

const Plant kPlants[] = {
    {"DeepFolder",
     [](WayfarelQueuePlace&, const std::string& at) {
         const std::string q = Quoted(at);
         return "mkdir -p " + q + "/a/b/c && touch " + q + "/a/b/c/x && chmod 700 " + q +
                "/a/b/c " + q + "/a/b " + q + "/a " + q;
     },
     nullptr, "a folder of user 65534", false},
    {"SymbolicLink",
     [](WayfarelQueuePlace& test, const std::string& at) {
         return "touch " + Quoted((test.MemberFolder() / "target").string()) + " && ln -s " +
                Quoted((test.MemberFolder() / "target").string()) + " " + Quoted(at);
     },
     nullptr, "a symbolic link of user 65534", true},
    {"Fifo", [](WayfarelQueuePlace&, const std::string& at) { return "mkfifo " + Quoted(at); },
     nullptr, "a FIFO of user 65534", true},
    {"MembersFile",
     [](WayfarelQueuePlace&, const std::string& at) {
         return "touch " + Quoted(at) + " && chmod 666 " + Quoted(at);
     },
     nullptr, "a file of user 65534", true},
    {"OwnFileOpenToTheGroup", nullptr,
     [](const std::string& at) {
         WriteFileText(at, "x");
         ASSERT_EQ(::chmod(at.c_str(), 0640), 0);
         ASSERT_EQ(::chown(at.c_str(), ::getpwnam("daemon")->pw_uid, -1), 0);
     },
     "", true},
};

class WayfarelPlantedBeforeTheStart : public WayfarelQueuePlace,
                                      public testing::WithParamInterface<Plant>
{
public:
    void PlantAt(const fs::path& at)
    {
        if (GetParam().own != nullptr) {
            GetParam().own(at.string());
        } else {
            ASSERT_EQ(RunAsMember(GetParam().command(*this, at.string())), 0);
        }
        struct stat status
        {
        };
        ASSERT_EQ(::lstat(at.c_str(), &status), 0);
    }
};

} // namespace

TEST_P(WayfarelPlantedBeforeTheStart, AtTheQueuesNameTheServiceStartsServesAndTheEntryIsGone)
{
    PlantAt(Queue());
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    EXPECT_TRUE(Answers());
    const std::string held = GetParam().held;
    if (held.empty()) {
        EXPECT_EQ(CountOccurrences(Log(), "ERROR: The place of the message queue"), 0U) << Log();
    } else {
        // A folder is removed beside the listener, and reported once that is done.
        const std::string line =
            "ERROR: The place of the message queue 'HV_KessvarServerV1' held " + held +
            ": moved aside and " + (GetParam().removable ? "removed" : "not removed, left as");
        EXPECT_TRUE(WaitUntil([&] { return CountOccurrences(Log(), line) > 0; }, 10s)) << Log();
        EXPECT_EQ(CountOccurrences(Log(), line), 1U) << Log();
        EXPECT_EQ(CountOccurrences(Log(), "ERROR: The place of the message queue"), 1U) << Log();
    }
    if (GetParam().removable) {
        ExpectNothingAside();
    }
    ExpectStopsCleanly(*service);
}

TEST_P(WayfarelPlantedBeforeTheStart, AtTheLocksNameTheServiceStartsServesAndKeepsASecondOut)
{
    PlantAt(Lock());
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    EXPECT_TRUE(Answers());
    struct stat status
    {
    };
    EXPECT_TRUE(IsOwnFile(Lock(), status));
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    const std::string held = GetParam().held;
    if (held.empty()) {
        EXPECT_EQ(CountOccurrences(Log(), "ERROR: The place of the instance lock"), 0U) << Log();
    } else {
        EXPECT_EQ(CountOccurrences(Log(),
                                   "ERROR: The place of the instance lock "
                                   "'HV_KessvarServerV1.lock' held " +
                                       held + ": moved aside and " +
                                       (GetParam().removable ? "removed" : "not removed, left as")),
                  1U)
            << Log();
    }
    if (GetParam().removable) {
        ExpectNothingAside();
    }
    NotifySocket secondNotify(m_Root.path() / "notify2.sock");
    auto second = StartService(secondNotify, "output2.txt");
    EXPECT_EQ(second->Wait(20s), std::optional<int>(4)) << Output("output2.txt");
    EXPECT_TRUE(Answers());
    ExpectStopsCleanly(*service);
}

INSTANTIATE_TEST_SUITE_P(Member, WayfarelPlantedBeforeTheStart, testing::ValuesIn(kPlants),
                         [](const testing::TestParamInfo<Plant>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(WayfarelQueuePlace, AHardLinkToTheLastQueueInPlaceBeforeTheStartIsReplacedAndUseless)
{
    const std::string link = (MemberFolder() / "link").string();
    {
        NotifySocket notify(m_Root.path() / "notify.sock");
        auto service = StartAndWaitForQueue(notify);
        ino_t linked = 0;
        ASSERT_TRUE(ServiceQueueInPlace(&linked));
        ASSERT_EQ(RunAsMember("ln " + Quoted(Queue().string()) + " " + Quoted(link)), 0);
        // A second link to the live queue gives the member nothing group write does not: the
        // service keeps the queue.
        EXPECT_TRUE(Answers());
        struct stat status
        {
        };
        EXPECT_TRUE(::lstat(Queue().c_str(), &status) == 0 && status.st_ino == linked);
        ExpectStopsCleanly(*service);
    }
    fs::remove(m_Root.path() / "notify.sock");
    // The file the member kept is the service's no longer: nobody else may open it.
    struct stat status
    {
    };
    ASSERT_EQ(::lstat(link.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    EXPECT_NE(RunAsMember("exec 2>/dev/null 9<" + Quoted(link)), 0);
    ASSERT_EQ(RunAsMember("mv " + Quoted(link) + " " + Quoted(Queue().string())), 0);

    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    EXPECT_TRUE(Answers());
    ExpectNothingAside();
    ExpectStopsCleanly(*service);
}

namespace {

// What the member does at the moment of a replacement.
enum PlantKind : int
{
    kFolder,
    kLink,
    kFifo,
    kHardLink,
    kKinds
};

} // namespace

TEST_F(WayfarelQueuePlace, EntriesPlantedWhileTheQueueIsReplacedNeverTakeTheName)
{
    constexpr int kTries = 40;
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    ASSERT_TRUE(Answers());

    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    ASSERT_TRUE(nobody != nullptr && nogroup != nullptr);
    const Credentials member{nobody->pw_uid, nogroup->gr_gid, {nogroup->gr_gid, kMemberGroup}};
    int go[2];
    int results[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(results), 0);
    // Prepared before the fork: the child allocates nothing.
    const std::string folder = IpcFolder().string();
    const std::string queue = Queue().string();
    const std::string link = (MemberFolder() / "link").string();
    const std::string name = DAZodOravazore::kServerQueueName;

    UnprivilegedChild attacker(member, [&]() -> int {
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(),
                                             IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                                 IN_ATTRIB) < 0) {
            return 2;
        }
        alignas(inotify_event) char events[4096];
        for (int attempt = 0; attempt < kTries; ++attempt) {
            char order = 0;
            if (::read(go[0], &order, 1) != 1) {
                return 3;
            }
            const int kind = attempt % kKinds;
            ::unlink(link.c_str());
            if (kind == kHardLink && ::link(queue.c_str(), link.c_str()) != 0) {
                return 4;
            }
            struct stat before
            {
            };
            ::lstat(queue.c_str(), &before);
            // One write of the message count breaks the queue: the service replaces it.
            const int file = ::open(queue.c_str(), O_WRONLY | O_CLOEXEC);
            const std::uint64_t junk = ~std::uint64_t{0};
            if (file < 0 ||
                ::pwrite(file, &junk, sizeof junk, hv::platform::queue_file_layout::kCountField) !=
                    static_cast<ssize_t>(sizeof junk)) {
                return 5;
            }
            ::close(file);
            char won = 'L';
            for (;;) {
                // At every change in the folder, the entry goes where the name is.
                pollfd ready{watch, POLLIN, 0};
                if (::poll(&ready, 1, 5000) <= 0) {
                    break;
                }
                ::read(watch, events, sizeof events);
                int made = -1;
                switch (kind) {
                case kFolder:
                    made = ::mkdir(queue.c_str(), 0700);
                    break;
                case kLink:
                    made = ::symlink(link.c_str(), queue.c_str());
                    break;
                case kFifo:
                    made = ::mkfifo(queue.c_str(), 0660);
                    break;
                default:
                    made = ::renameat2(AT_FDCWD, link.c_str(), AT_FDCWD, queue.c_str(),
                                       RENAME_NOREPLACE);
                    break;
                }
                if (made == 0) {
                    won = 'W';
                }
                struct stat now
                {
                };
                if (::lstat(queue.c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
                    now.st_ino != before.st_ino) {
                    break;
                }
            }
            if (::write(results[1], &won, 1) != 1) {
                return 6;
            }
        }
        return 0;
    });

    int wins = 0;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        ino_t before = 0;
        ASSERT_TRUE(ServiceQueueInPlace(&before));
        ASSERT_EQ(::write(go[1], "g", 1), 1);
        pollfd ready{results[0], POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "attempt " << attempt;
        char won = 0;
        ASSERT_EQ(::read(results[0], &won, 1), 1);
        wins += won == 'W' ? 1 : 0;
        ino_t after = 0;
        EXPECT_TRUE(WaitUntil([&] { return ServiceQueueInPlace(&after) && after != before; }, 10s))
            << "attempt " << attempt << Log();
        EXPECT_TRUE(Answers()) << "attempt " << attempt;
    }
    EXPECT_EQ(attacker.Wait(10s), std::optional<int>(0));
    EXPECT_EQ(wins, 0);
    for (const int end : {go[0], go[1], results[0], results[1]}) {
        ::close(end);
    }
    ExpectNothingAside();
    EXPECT_TRUE(service->Running());
    ExpectStopsCleanly(*service);
}

TEST_F(WayfarelQueuePlace, AnotherFileOfTheServicesUserInTheQueuesPlaceIsReplaced)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    ino_t before = 0;
    ASSERT_TRUE(ServiceQueueInPlace(&before));
    // A copy of the queue, as the service's user could leave it: the same shape and owner.
    const fs::path copy = IpcFolder() / "copy";
    fs::copy_file(Queue(), copy);
    ASSERT_EQ(::chown(copy.c_str(), m_ServiceUser, kMemberGroup), 0);
    ASSERT_EQ(::chmod(copy.c_str(), 0660), 0);
    ASSERT_EQ(::rename(copy.c_str(), Queue().c_str()), 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Log().find("ERROR: Message queue file replaced by another file: made afresh") !=
                   std::string::npos;
        },
        5s))
        << Log();
    // Its own new queue, not the copy still in place for a moment after the line.
    EXPECT_TRUE(WaitUntil(
        [&] { return CountOccurrences(Log(), "TRACE: Listening on message queue") == 2; }, 5s))
        << Log();
    ino_t after = 0;
    EXPECT_TRUE(WaitUntil([&] { return ServiceQueueInPlace(&after) && after != before; }, 5s));
    EXPECT_TRUE(Answers()) << Log();
    ExpectStopsCleanly(*service);
}
