// Links a member of the IPC folder's group makes to the service's queue files, against the
// real service program running as a user of its own: a file the service takes out of the
// name is closed to the group first, so a kept link opens nothing and never passes for the
// queue; a link to the live file costs nothing, so the service keeps its queue.
#include <sys/stat.h>

#include <csignal>
#include <string>

#include <boost/filesystem.hpp>

#include "tests/packagedownloadservice/wayfarel_libraryclient.h"
#include "tests/packagedownloadservice/wayfarel_queueplace_fixture.h"

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

std::size_t EntriesIn(const fs::path& folder)
{
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

} // namespace

// After a crash the member links the queue file left over; the next start takes it out of the
// name closed to the group. After a normal stop the member puts its link in the free name:
// the client library refuses it.
TEST_F(WayfarelQueuePlace, ACrashLeftoverAMemberLinkedOpensNothingAndIsRefused)
{
    const std::string link = (MemberFolder() / "link").string();
    ino_t crashed = 0;
    {
        NotifySocket notify(m_Root.path() / "notify.sock");
        auto service = StartAndWaitForQueue(notify);
        ASSERT_TRUE(ServiceQueueInPlace(&crashed));
        service->Signal(SIGKILL);
        ASSERT_TRUE(WaitUntil([&] { return !service->Running(); }, 10s));
    }
    fs::remove(m_Root.path() / "notify.sock");
    ASSERT_EQ(RunAsMember("ln " + ShellQuoted(Queue().string()) + " " + ShellQuoted(link)), 0);
    {
        NotifySocket notify(m_Root.path() / "notify.sock");
        auto service = StartService(notify);
        ino_t placed = 0;
        ASSERT_TRUE(
            WaitUntil([&] { return ServiceQueueInPlace(&placed) && placed != crashed; }, 20s))
            << Output() << Log();
        EXPECT_TRUE(Answers());
        struct stat status
        {
        };
        ASSERT_EQ(::lstat(link.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600U);
        EXPECT_NE(RunAsMember("exec 2>/dev/null 9<>" + ShellQuoted(link)), 0);
        ExpectStopsCleanly(*service);
    }
    ASSERT_EQ(RunAsMember("mv " + ShellQuoted(link) + " " + ShellQuoted(Queue().string())), 0);
    LibraryClient client;
    try {
        client.Client().Connect();
        ADD_FAILURE() << "the client sent to the member's file";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("is not the service's: its group may not use it"),
                  std::string::npos)
            << error.what();
    }
}

// The member links every new service queue file as it appears, for fifteen seconds: the
// service keeps its queue, every library request is answered, and the member holds one link.
TEST_F(WayfarelQueuePlace, AMemberLinkingEachNewQueueFileChangesNothing)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    const std::string queue = ShellQuoted(Queue().string());
    const std::string folder = ShellQuoted(MemberFolder().string());
    std::vector<std::string> command = MemberCommand(
        "end=$(($(date +%s)+15)); last=; n=0; while [ $(date +%s) -lt $end ]; do i=$(stat -c %i " +
        queue + " 2>/dev/null); if [ -n \"$i\" ] && [ \"$i\" != \"$last\" ] && ln " + queue + " " +
        folder + "/l$n 2>/dev/null; then last=$i; n=$((n+1)); fi; sleep 0.2; done");
    const std::string program = command.front();
    command.erase(command.begin());
    ChildProcess member(program, command);
    LibraryClient client;
    ASSERT_TRUE(client.Connect());
    // Twenty requests spread over the member's fifteen seconds.
    const auto start = std::chrono::steady_clock::now();
    int answered = 0;
    for (int request = 0; request < 20; ++request) {
        std::this_thread::sleep_until(start + request * 700ms);
        answered += client.VersionAnswered() ? 1 : 0;
    }
    EXPECT_EQ(answered, 20) << Log();
    EXPECT_EQ(member.Wait(30s), std::optional<int>(0));
    EXPECT_LE(EntriesIn(MemberFolder()), 1U);
    EXPECT_EQ(Log().find("made afresh"), std::string::npos) << Log();
    ExpectStopsCleanly(*service);
}
