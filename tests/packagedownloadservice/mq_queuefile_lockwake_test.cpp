// A waiter for a contended queue lock is woken when the holder lets go, not at its deadline:
// also when the holder is this code's own access, not only the C library's unlock.
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/queue_file_layout.h"
#include "tests/packagedownloadservice/mq_queuefile_fixture.h"
#include "tests/packagedownloadservice/mq_queuetamper.h"
#include "tests/support/child_process.h"

using namespace std::chrono_literals;
using hv::platform::CQueueFile;

namespace {

// Whether the thread `tid` of this process waits in a futex call now (where the system call
// cannot be read: whether it sleeps).
bool InFutexWait(pid_t tid)
{
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream syscall(task + "/syscall");
    long number = -1;
    if (syscall >> number) {
        return number == SYS_futex;
    }
    std::ifstream stat(task + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

} // namespace

TEST_F(QueueFileFixture, EveryWaiterForTheLockIsWokenAsItsHolderLetsGo)
{
    auto library = LibraryQueue("HV_lockwake");
    MappedQueueFile file(Path("HV_lockwake"));
    ASSERT_TRUE(file.Ok());
    auto* mutex =
        reinterpret_cast<pthread_mutex_t*>(file.Data() + hv::platform::queue_file_layout::kMutex);
    auto queue = Open("HV_lockwake");
    ASSERT_TRUE(queue);
    ASSERT_EQ(::pthread_mutex_lock(mutex), 0);
    // Two senders of this code wait for the lock: the first one in is let go by the C
    // library's unlock, the second one only by the first one's.
    constexpr int kSenders = 2;
    std::atomic<pid_t> tids[kSenders] = {};
    std::atomic<int> done{0};
    std::vector<CQueueFile::Result> results(kSenders, CQueueFile::Result::Broken);
    std::vector<std::thread> senders;
    for (int k = 0; k < kSenders; ++k) {
        senders.emplace_back([&, k] {
            tids[k] = static_cast<pid_t>(::syscall(SYS_gettid));
            const char* reason = nullptr;
            const char byte = 'x';
            results[k] =
                queue->Send(&byte, 1, 0, kMessages, CQueueFile::Clock::now() + 20s, reason);
            ++done;
        });
    }
    const bool waiting = WaitUntil(
        [&] {
            for (const auto& tid : tids) {
                if (tid == 0 || !InFutexWait(tid)) {
                    return false;
                }
            }
            return true;
        },
        10s);
    ::pthread_mutex_unlock(mutex);
    // Far below the senders' 20 s deadline, generous for a busy machine.
    EXPECT_TRUE(WaitUntil([&] { return done == kSenders; }, 5s));
    for (auto& sender : senders) {
        sender.join();
    }
    ASSERT_TRUE(waiting);
    for (const auto result : results) {
        EXPECT_EQ(result, CQueueFile::Result::Done);
    }
}
