// A reader of this code waiting on the message count is woken by senders of the message-queue
// library through its doorbell, request after request, and the doorbell's helper ends with its
// reader: at once when the doorbell is taken down, within its wait limit when the reader dies.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/queue_doorbell.h"
#include "platform/queue_file_layout.h"
#include "platform/queue_wake_helper.h"
#include "tests/packagedownloadservice/mq_queuefile_fixture.h"
#include "tests/packagedownloadservice/mq_queuetamper.h"
#include "tests/support/child_process.h"
#include "tests/support/futex_wait.h"

using namespace std::chrono_literals;
using hv::platform::CQueueFile;
using hv::platform::queue_file_layout::kBlockedReceiversField;

namespace {

std::uint64_t BlockedReceivers(MappedQueueFile& file)
{
    return __atomic_load_n(reinterpret_cast<std::uint64_t*>(file.Data() + kBlockedReceiversField),
                           __ATOMIC_RELAXED);
}

bool Exists(pid_t pid)
{
    return ::kill(pid, 0) == 0;
}

} // namespace

TEST_F(QueueFileFixture, LibrarySendersWakeAReaderThroughItsDoorbell)
{
    auto library = LibraryQueue("HV_doorbell");
    MappedQueueFile file(Path("HV_doorbell"));
    ASSERT_TRUE(file.Ok());
    auto queue = Open("HV_doorbell");
    ASSERT_TRUE(queue);
    hv::platform::CQueueWakeHelper waker;
    queue->SetLibraryWaker(&waker);
    auto doorbell = queue->StartDoorbell();
    ASSERT_TRUE(doorbell);
    ASSERT_TRUE(WaitUntil([&] { return BlockedReceivers(file) == 1; }, 20s));
    EXPECT_TRUE(doorbell->Working());

    std::vector<unsigned char> buffer(kSize);
    for (int request = 0; request < 5; ++request) {
        doorbell->Arm();
        // The reader waits first; the library sender sends once it sleeps in that wait.
        std::atomic<pid_t> reader{0};
        auto woken = std::async(std::launch::async, [&] {
            reader = CurrentThreadId();
            return queue->WaitForMessages(60s);
        });
        ASSERT_TRUE(
            WaitUntil([&] { return reader != 0 && SleepsInFutexWait(::getpid(), reader); }, 20s));
        const std::uint8_t byte = static_cast<std::uint8_t>(request);
        library->send(&byte, 1, 0);
        // Without the doorbell nothing wakes this wait before its limit.
        EXPECT_TRUE(woken.get()) << "request " << request;
        std::size_t size = 0;
        unsigned int priority = 0;
        const char* reason = nullptr;
        EXPECT_TRUE(CQueueFile::Delivered(
            queue->Receive(buffer.data(), size, priority, CQueueFile::Clock::now() + 20s, reason)));
        EXPECT_EQ(size, 1U);
        EXPECT_EQ(buffer[0], request);
    }

    // Taken down, the helper ends without waiting for its wait's limit, and takes its mark
    // along.
    const pid_t helper = doorbell->Pid();
    doorbell.reset();
    EXPECT_FALSE(Exists(helper));
    EXPECT_EQ(BlockedReceivers(file), 0U);
}

TEST_F(QueueFileFixture, ADoorbellsHelperEndsWhenItsReaderDies)
{
    auto library = LibraryQueue("HV_doorbell_orphan");
    MappedQueueFile file(Path("HV_doorbell_orphan"));
    ASSERT_TRUE(file.Ok());
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        std::string reason;
        auto queue = CQueueFile::Open(Path("HV_doorbell_orphan"), kMessages, kSize, reason);
        auto doorbell = queue ? queue->StartDoorbell() : nullptr;
        const pid_t helper = doorbell ? doorbell->Pid() : -1;
        [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &helper, sizeof helper);
        for (;;) {
            ::pause(); // until killed, its doorbell never taken down
        }
    }
    ::close(pipeEnds[1]);
    pid_t helper = -1;
    const ssize_t got = ::read(pipeEnds[0], &helper, sizeof helper);
    ::close(pipeEnds[0]);
    EXPECT_TRUE(WaitUntil([&] { return BlockedReceivers(file) == 1; }, 20s));
    ::kill(reader, SIGKILL);
    ASSERT_EQ(::waitpid(reader, nullptr, 0), reader);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof helper));
    ASSERT_GT(helper, 0);
    // The helper notices within its wait limit, leaves the library's wait as a receiver
    // does and ends (as an orphan, reaped by whoever adopted it).
    EXPECT_TRUE(WaitUntil([&] { return BlockedReceivers(file) == 0; }, 20s));
    // A library sender still sends, and nothing waits for it any more.
    const std::uint8_t byte = 1;
    EXPECT_TRUE(library->try_send(&byte, 1, 0));
}

// A helper that shows no sign for the held-up limit (stopped here, as one held up inside the
// library's call by a member would be) is killed, so that another can take its place.
TEST_F(QueueFileFixture, ADoorbellsHelperHeldUpBeyondItsLimitIsKilled)
{
    auto library = LibraryQueue("HV_doorbell_held");
    auto queue = Open("HV_doorbell_held");
    ASSERT_TRUE(queue);
    auto doorbell = queue->StartDoorbell(1500ms);
    ASSERT_TRUE(doorbell);
    doorbell->EndIfHeldUp();
    EXPECT_FALSE(doorbell->Ended()) << "a helper that has just shown a sign is not held up";
    const pid_t helper = doorbell->Pid();
    ASSERT_EQ(::kill(helper, SIGSTOP), 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            doorbell->EndIfHeldUp();
            return doorbell->Ended();
        },
        30s));
    EXPECT_FALSE(Exists(helper));
}
