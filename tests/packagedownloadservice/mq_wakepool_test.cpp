// The pool of wake-up helpers with files whose condition a member holds up for good: such a
// file holds one helper however often it is woken, one owner's stuck files hold at most two,
// and other files go on meanwhile; once the condition is let go the helpers serve again. A
// helper staying on a busy file moves on when another file needs it.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <future>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "platform/queue_file_layout.h"
#include "platform/queue_wake_helper.h"
#include "platform/unique_fd.h"
#include "tests/packagedownloadservice/mq_conditionattack.h"
#include "tests/packagedownloadservice/mq_queuefile_fixture.h"
#include "tests/support/child_process.h"

using namespace std::chrono_literals;
using hv::platform::CQueueWakeHelper;
using hv::platform::UniqueFd;
using hv::platform::queue_file_layout::kReceiveCondition;

namespace {

// A library queue whose receivers' condition has a waiter and its internal lock held.
struct HeldQueue
{
    std::unique_ptr<hv::platform::MessageQueue> queue;
    std::unique_ptr<MappedQueueFile> file;
    UniqueFd descriptor;

    unsigned* InternalLock()
    {
        return reinterpret_cast<unsigned*>(file->Data() + condition_attack::kReceiveConditionAt +
                                           condition_attack::kInternalLock);
    }
    // Lets the condition's internal lock go and wakes whoever waits for it.
    void Release()
    {
        __atomic_fetch_and(InternalLock(), ~3u, __ATOMIC_RELEASE);
        ::syscall(SYS_futex, InternalLock(), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
    }
};

} // namespace

TEST_F(QueueFileFixture, AWakeUpHeldUpForGoodCostsOnlyItsOwnFilesHelpers)
{
    CQueueWakeHelper::Limits limits;
    limits.answerWait = 2000ms; // long enough for a free helper on a busy machine
    limits.heldUpLimit = 600s;  // none is set aside here
    CQueueWakeHelper waker(limits);
    waker.Prepare();
    std::vector<HeldQueue> held(2);
    for (std::size_t k = 0; k < held.size(); ++k) {
        const std::string name = "HV_held" + std::to_string(k);
        held[k].queue = LibraryQueue(name);
        held[k].file = std::make_unique<MappedQueueFile>(Path(name));
        ASSERT_TRUE(condition_attack::MarkBlocked(*held[k].file, false));
        const std::atomic<bool> stop{true};
        condition_attack::TakeInternalLock(*held[k].file, false, false, stop);
        held[k].descriptor = UniqueFd(::open(Path(name).c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(held[k].descriptor);
    }
    auto freeQueue = LibraryQueue("HV_free");
    const UniqueFd spare(::open(Path("HV_free").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(spare);

    EXPECT_FALSE(waker.WakeLibraryWaiter(held[0].descriptor.get(), kReceiveCondition));
    // Woken again: the wake-up waits behind the held one, at once and on no other helper.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(waker.WakeLibraryWaiter(held[0].descriptor.get(), kReceiveCondition));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1000ms);
    EXPECT_EQ(waker.Helpers().size(), 1u);
    // Another file goes on, with another helper.
    EXPECT_TRUE(waker.WakeLibraryWaiter(spare.get(), kReceiveCondition));
    // A second held file of the same owner takes a second helper; after that the owner's
    // other files wait for one of them, and the pool stays bounded.
    EXPECT_FALSE(waker.WakeLibraryWaiter(held[1].descriptor.get(), kReceiveCondition));
    EXPECT_FALSE(waker.WakeLibraryWaiter(spare.get(), kReceiveCondition));
    EXPECT_LE(waker.Helpers().size(), limits.helpers);
    if (::geteuid() == 0) {
        // A file of another owner still goes on.
        auto otherQueue = LibraryQueue("HV_other");
        const UniqueFd other(::open(Path("HV_other").c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(other);
        ASSERT_EQ(::fchown(other.get(), 65534, 65534), 0);
        EXPECT_TRUE(waker.WakeLibraryWaiter(other.get(), kReceiveCondition));
    }
    // Let go, the held helpers finish and serve every file again.
    for (HeldQueue& queue : held) {
        queue.Release();
    }
    EXPECT_TRUE(WaitUntil([&] { return waker.WakeLibraryWaiter(spare.get(), kReceiveCondition); },
                          10000ms));
    EXPECT_TRUE(WaitUntil(
        [&] { return waker.WakeLibraryWaiter(held[0].descriptor.get(), kReceiveCondition); },
        10000ms));
    EXPECT_LE(waker.Helpers().size(), limits.helpers);
}

// A helper that does not come back within the held-up limit (stopped here, as a helper held up
// by a stopped peer would be) is set aside at the lowest priority, not killed; the wake-up it
// held goes to a new helper, and the set-aside one ends once it goes on.
TEST_F(QueueFileFixture, AHelperThatDoesNotComeBackInTimeIsSetAsideAndReplaced)
{
    CQueueWakeHelper::Limits limits;
    limits.answerWait = 15000ms; // the held-up limit and a new helper, on a busy machine
    limits.heldUpLimit = 300ms;
    CQueueWakeHelper waker(limits);
    waker.Prepare();
    auto queue = LibraryQueue("HV_late");
    const UniqueFd file(::open(Path("HV_late").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(file);
    ASSERT_TRUE(waker.WakeLibraryWaiter(file.get(), kReceiveCondition));
    const std::vector<pid_t> first = waker.Helpers();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(::kill(first[0], SIGSTOP), 0);
    EXPECT_TRUE(waker.WakeLibraryWaiter(file.get(), kReceiveCondition));
    const std::vector<pid_t> now = waker.Helpers();
    EXPECT_EQ(std::find(now.begin(), now.end(), first[0]), now.end());
    EXPECT_EQ(waker.SetAside(), first);
    EXPECT_EQ(::kill(first[0], 0), 0) << "not killed";
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(first[0])), 19);
    ASSERT_EQ(::kill(first[0], SIGCONT), 0);
    EXPECT_TRUE(WaitUntil([&] { return waker.SetAside().empty(); }, 20s));
}

// The pool with one file whose condition a member holds up for good, while threads wake
// ordinary files as fast as replies go out: no caller waits on the pool, and the pool starts
// no helper beyond its size and its set-aside bound.
TEST_F(QueueFileFixture, WakeUpsNeverBlockTheirCallersAndStartNoExtraHelpers)
{
    CQueueWakeHelper::Limits limits;
    limits.heldUpLimit = 300ms;
    CQueueWakeHelper waker(limits);
    waker.Prepare();
    HeldQueue held;
    held.queue = LibraryQueue("HV_heldup");
    held.file = std::make_unique<MappedQueueFile>(Path("HV_heldup"));
    ASSERT_TRUE(condition_attack::MarkBlocked(*held.file, false));
    const std::atomic<bool> stop{true};
    condition_attack::TakeInternalLock(*held.file, false, false, stop);
    held.descriptor = UniqueFd(::open(Path("HV_heldup").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held.descriptor);
    if (::geteuid() == 0) {
        ASSERT_EQ(::fchown(held.descriptor.get(), 65534, 65534), 0); // a member's own file
    }
    std::vector<std::unique_ptr<hv::platform::MessageQueue>> queues;
    std::vector<UniqueFd> files;
    for (int k = 0; k < 3; ++k) {
        const std::string name = "HV_plain" + std::to_string(k);
        queues.push_back(LibraryQueue(name));
        files.emplace_back(::open(Path(name).c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_TRUE(files.back());
    }
    std::atomic<bool> done{false};
    std::atomic<long long> longest{0};
    std::vector<std::thread> callers;
    for (int k = 0; k < 3; ++k) {
        callers.emplace_back([&, k] {
            while (!done) {
                const auto before = std::chrono::steady_clock::now();
                waker.WakeLibraryWaiter(files[k].get(), kReceiveCondition);
                waker.WakeLibraryWaiter(held.descriptor.get(), kReceiveCondition);
                const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - before)
                                           .count();
                long long seen = longest;
                while (took > seen && !longest.compare_exchange_weak(seen, took)) {
                }
                std::this_thread::sleep_for(1ms); // paces the caller as replies would
            }
        });
    }
    std::this_thread::sleep_for(10s); // the window of ordinary use the helpers are counted over
    done = true;
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_LT(longest.load(), 1000) << "a caller waited on the pool";
    EXPECT_LE(waker.Started(), limits.helpers + limits.perOwner);
    EXPECT_LE(waker.SetAside().size(), limits.perOwner);
    held.Release();
}

// A pool of one helper and two files whose library receivers wait for replies: the helper stays
// on the file it woke, and replies to that file keep coming every millisecond, yet a reply to
// the other file reaches its receiver too: the helper is taken off the busy file for it, and
// the busy file's replies go on arriving after that.
TEST_F(QueueFileFixture, AHelperStayingOnABusyFileMovesOnWhenAnotherFileNeedsIt)
{
    CQueueWakeHelper::Limits limits;
    limits.helpers = 1;
    CQueueWakeHelper waker(limits);
    waker.Prepare();
    struct Replies
    {
        std::unique_ptr<hv::platform::MessageQueue> library;
        std::unique_ptr<hv::platform::CQueueFile> queue;
    };
    std::vector<Replies> files;
    for (const char* name : {"HV_busy", "HV_other"}) {
        Replies replies;
        replies.library = LibraryQueue(name);
        replies.queue = Open(name);
        ASSERT_TRUE(replies.queue);
        replies.queue->SetLibraryWaker(&waker);
        files.push_back(std::move(replies));
    }
    // The busy file: a receiver blocked in the library's wait, a reply every millisecond.
    std::atomic<bool> done{false};
    std::atomic<int> busyReplies{0};
    std::thread busyReceiver([&] {
        std::vector<unsigned char> buffer(kSize);
        std::size_t size = 0;
        unsigned int priority = 0;
        while (!done) {
            const auto deadline = boost::posix_time::microsec_clock::universal_time() +
                                  boost::posix_time::milliseconds(100);
            if (files[0].library->timed_receive(buffer.data(), buffer.size(), size, priority,
                                                deadline)) {
                ++busyReplies;
            }
        }
    });
    std::thread busySender([&] {
        while (!done) {
            const std::uint8_t byte = 1;
            const char* reason = nullptr;
            files[0].queue->Send(&byte, 1, 0, kMessages, Soon(), reason);
            std::this_thread::sleep_for(1ms); // paces the replies
        }
    });
    EXPECT_TRUE(WaitUntil([&] { return busyReplies > 100; }, 20s));
    // A reply to the other file, once its receiver waits in the library's wait.
    auto other = std::async(std::launch::async, [&] {
        std::vector<unsigned char> buffer(kSize);
        std::size_t size = 0;
        unsigned int priority = 0;
        return files[1].library->timed_receive(buffer.data(), buffer.size(), size, priority,
                                               boost::posix_time::microsec_clock::universal_time() +
                                                   boost::posix_time::seconds(20));
    });
    MappedQueueFile otherFile(Path("HV_other"));
    ASSERT_TRUE(WaitUntil(
        [&] { return otherFile.Get<std::uint64_t>(condition_attack::kBlockedReceiversAt) == 1; },
        20s));
    const std::uint8_t byte = 2;
    const char* reason = nullptr;
    files[1].queue->Send(&byte, 1, 0, kMessages, Soon(), reason);
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(other.get());
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
    const int before = busyReplies;
    EXPECT_TRUE(WaitUntil([&] { return busyReplies > before + 100; }, 20s));
    done = true;
    busySender.join();
    busyReceiver.join();
    EXPECT_EQ(waker.Helpers().size(), 1u);
}
