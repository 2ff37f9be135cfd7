// The pool of wake-up helpers with files whose condition a member holds up for good: such a
// file holds one helper however often it is woken, one owner's stuck files hold at most two,
// and other files go on meanwhile; once the condition is let go the helpers serve again.
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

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

// A helper that does not come back within the stuck limit (stopped here, as a helper held up
// for good would be) is killed and replaced, and the wake-up it held goes to its replacement.
TEST_F(QueueFileFixture, AHelperThatDoesNotComeBackInTimeIsReplaced)
{
    CQueueWakeHelper::Limits limits;
    limits.answerWait = 15000ms; // the stuck limit and a new helper, on a busy machine
    limits.stuckLimit = 300ms;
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
}
