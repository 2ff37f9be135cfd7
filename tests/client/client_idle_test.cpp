// A connected client that gets no replies waits for them without polling: its receiver thread
// is hardly ever woken and uses (next to) no processor time.
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/client/client_test_support.h"
#include "tests/packagedownloadservice/mq_testfolder.h"

using namespace clienttest;
using namespace std::chrono_literals;

namespace {

std::set<pid_t> ThreadsOfThisProcess()
{
    std::set<pid_t> threads;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return threads;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            threads.insert(static_cast<pid_t>(std::stol(entry->d_name)));
        }
    }
    ::closedir(tasks);
    return threads;
}

// What the scheduler counted for one thread: its time on a processor and how often it gave the
// processor up to wait (each wake-up of a polling loop counts once).
struct ThreadUse
{
    std::uint64_t cpuNanoseconds = 0;
    std::uint64_t waits = 0;
};

ThreadUse UseOf(pid_t thread)
{
    ThreadUse use;
    const std::string task = "/proc/self/task/" + std::to_string(thread);
    std::ifstream(task + "/schedstat") >> use.cpuNanoseconds;
    std::ifstream status(task + "/status");
    for (std::string line; std::getline(status, line);) {
        std::istringstream fields(line);
        std::string key;
        if (fields >> key && key == "voluntary_ctxt_switches:") {
            fields >> use.waits;
        }
    }
    return use;
}

} // namespace

TEST(ClientIdleReceiver, WaitsForRepliesWithoutPolling)
{
    ScopedIPCFolder folder;
    ServiceQueue service;
    ClientEvents events;
    auto client = events.MakeClient();
    // A sanitizer may start a thread of its own with the first thread a program starts.
    std::thread([] {}).join();
    const std::set<pid_t> before = ThreadsOfThisProcess();
    client->Connect();
    ASSERT_TRUE(service.Next());
    std::set<pid_t> started;
    for (const pid_t thread : ThreadsOfThisProcess()) {
        if (before.count(thread) == 0) {
            started.insert(thread);
        }
    }
    ASSERT_EQ(started.size(), 1U) << "the receiver is the one thread the client starts";
    const pid_t receiver = *started.begin();

    const ThreadUse first = UseOf(receiver);
    std::this_thread::sleep_for(3s); // the idle window the receiver's wake-ups are counted over
    const ThreadUse last = UseOf(receiver);
    // A poll every 10 ms would wake it 300 times and cost milliseconds.
    EXPECT_LE(last.waits - first.waits, 5U);
    EXPECT_LT(last.cpuNanoseconds - first.cpuNanoseconds, 5'000'000U);

    // It still ends at once when the client disconnects.
    const auto disconnecting = std::chrono::steady_clock::now();
    client->Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - disconnecting, 1s);
}
