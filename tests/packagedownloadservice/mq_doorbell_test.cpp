// A reader of this code waiting on the message count is woken by senders of the message-queue
// library through its doorbell, request after request; the doorbell's helper leaves the
// library's wait at once when the doorbell is taken down, and within its wait limit when the
// reader dies. A member writing into the condition or the blocked-receivers word costs neither
// a spinning helper nor lasting slow requests, and a held-up helper is set aside, not killed.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/queue_doorbell.h"
#include "platform/queue_file_layout.h"
#include "platform/queue_wake_helper.h"
#include "tests/packagedownloadservice/mq_conditionattack.h"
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

// A library queue, its reader of this code and the doorbell that library senders ring, run by a
// helper pool of its own (declared so that the doorbell goes first, then the pool).
struct RungQueue
{
    // The library end is made first: the other ends open the file it made.
    RungQueue(std::unique_ptr<hv::platform::MessageQueue> libraryEnd, const std::string& path)
        : library(std::move(libraryEnd)), file(path), queue(OpenReader(path))
    {
        if (queue) {
            queue->SetLibraryWaker(&waker);
            doorbell = queue->StartDoorbell();
        }
    }
    // Whether all of it was made and the doorbell's helper waits in the library's wait.
    bool Waiting()
    {
        return file.Ok() && doorbell && WaitUntil([&] { return BlockedReceivers(file) == 1; }, 20s);
    }

    std::unique_ptr<hv::platform::MessageQueue> library;
    MappedQueueFile file;
    std::unique_ptr<CQueueFile> queue;
    hv::platform::CQueueWakeHelper waker;
    std::unique_ptr<hv::platform::CQueueDoorbell> doorbell;

private:
    static std::unique_ptr<CQueueFile> OpenReader(const std::string& path)
    {
        std::string reason;
        return CQueueFile::Open(path, kMessages, kSize, reason);
    }
};

bool Exists(pid_t pid)
{
    return ::kill(pid, 0) == 0;
}

// What a reader waiting on the message count with the doorbell running got from a library
// sender that sent once the reader slept in its wait.
struct Delivery
{
    bool woken = false;                 // the wait ended by a wake-up, not by its limit
    std::chrono::nanoseconds latency{}; // from the send to the wake-up
    std::vector<unsigned char> message;
};

Delivery SendWhileItWaits(hv::platform::MessageQueue& library, CQueueFile& queue, std::uint8_t byte)
{
    std::atomic<pid_t> reader{0};
    auto woken = std::async(std::launch::async, [&] {
        reader = CurrentThreadId();
        const bool first = queue.WaitForMessages(60s);
        return std::make_pair(first, std::chrono::steady_clock::now());
    });
    Delivery delivery;
    if (!WaitUntil([&] { return reader != 0 && SleepsInFutexWait(::getpid(), reader); }, 20s)) {
        return delivery;
    }
    const auto sent = std::chrono::steady_clock::now();
    library.send(&byte, 1, 0);
    const auto [first, when] = woken.get();
    delivery.woken = first;
    delivery.latency = when - sent;
    delivery.message.resize(kSize);
    std::size_t size = 0;
    unsigned int priority = 0;
    const char* reason = nullptr;
    if (!CQueueFile::Delivered(queue.Receive(delivery.message.data(), size, priority,
                                             CQueueFile::Clock::now() + 20s, reason))) {
        size = 0;
    }
    delivery.message.resize(size);
    return delivery;
}

// How often the process has given up the processor to wait, from /proc; -1 when unknown.
long VoluntarySwitches(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

} // namespace

TEST_F(QueueFileFixture, LibrarySendersWakeAReaderThroughItsDoorbell)
{
    RungQueue rung(LibraryQueue("HV_doorbell"), Path("HV_doorbell"));
    ASSERT_TRUE(rung.Waiting());
    auto& library = rung.library;
    auto& file = rung.file;
    auto& queue = rung.queue;
    auto& waker = rung.waker;
    auto& doorbell = rung.doorbell;
    EXPECT_TRUE(doorbell->Working());

    for (int request = 0; request < 5; ++request) {
        const auto byte = static_cast<std::uint8_t>(request);
        const Delivery delivery = SendWhileItWaits(*library, *queue, byte);
        // Without the doorbell nothing wakes this wait before its limit.
        EXPECT_TRUE(delivery.woken) << "request " << request;
        EXPECT_EQ(delivery.message, std::vector<unsigned char>{byte}) << "request " << request;
    }

    // Taken down, the helper leaves the library's wait, takes its mark along and goes back to
    // taking wake-ups.
    const pid_t helper = doorbell->Pid();
    doorbell.reset();
    EXPECT_TRUE(WaitUntil([&] { return BlockedReceivers(file) == 0; }, 20s));
    const std::vector<pid_t> helpers = waker.Helpers();
    EXPECT_NE(std::find(helpers.begin(), helpers.end(), helper), helpers.end());
}

// The doorbell's helper woken without a message after it slept, as when the reader took the
// message a sender woke it for first, time after time: it waits again at once, so the next
// library sender's request still wakes the reader promptly (no pause meant for a condition a
// member wrote into).
TEST_F(QueueFileFixture, ADoorbellWokenForMessagesTheReaderTookFirstStaysPrompt)
{
    RungQueue rung(LibraryQueue("HV_doorbell_taken"), Path("HV_doorbell_taken"));
    ASSERT_TRUE(rung.Waiting());
    auto* const condition = reinterpret_cast<pthread_cond_t*>(
        rung.file.Data() + hv::platform::queue_file_layout::kReceiveCondition);
    const pid_t helper = rung.doorbell->Pid();
    for (int wake = 0; wake < 10; ++wake) {
        ASSERT_TRUE(WaitUntil(
            [&] { return BlockedReceivers(rung.file) == 1 && SleepsInFutexWait(helper, helper); },
            20s))
            << "wake " << wake;
        const long slept = VoluntarySwitches(helper);
        ::pthread_cond_broadcast(condition);
        // Woken, it has gone to sleep again.
        ASSERT_TRUE(WaitUntil([&] { return VoluntarySwitches(helper) != slept; }, 20s));
    }
    const Delivery delivery = SendWhileItWaits(*rung.library, *rung.queue, 7);
    EXPECT_TRUE(delivery.woken);
    EXPECT_LT(delivery.latency, 250ms);
    EXPECT_EQ(delivery.message, std::vector<unsigned char>{7});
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
        hv::platform::CQueueWakeHelper waker;
        if (queue) {
            queue->SetLibraryWaker(&waker);
        }
        auto doorbell = queue ? queue->StartDoorbell() : nullptr;
        WaitUntil([&] { return doorbell && doorbell->Pid() > 0; }, 20s);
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
// library's call by a member would be) is set aside at the lowest priority, not killed, also
// while requests keep coming: a new helper runs the doorbell meanwhile, and the old one ends
// once it goes on.
TEST_F(QueueFileFixture, ADoorbellsHelperHeldUpBeyondItsLimitIsSetAside)
{
    auto library = LibraryQueue("HV_doorbell_held");
    auto queue = Open("HV_doorbell_held");
    ASSERT_TRUE(queue);
    hv::platform::CQueueWakeHelper::Limits limits;
    limits.heldUpLimit = 1500ms;
    hv::platform::CQueueWakeHelper waker(limits);
    queue->SetLibraryWaker(&waker);
    auto doorbell = queue->StartDoorbell();
    ASSERT_TRUE(doorbell);
    ASSERT_TRUE(WaitUntil([&] { return doorbell->Pid() > 0 && doorbell->Working(); }, 20s));
    const pid_t helper = doorbell->Pid();
    ASSERT_EQ(::kill(helper, SIGSTOP), 0);
    // Steady traffic: a request in and out at every look, sent this code's way (a library
    // send could itself wait in the C library for the stopped helper).
    auto sender = Open("HV_doorbell_held");
    ASSERT_TRUE(sender);
    std::vector<unsigned char> buffer(kSize);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::uint8_t byte = 3;
            const char* why = nullptr;
            sender->Send(&byte, 1, 0, kMessages, CQueueFile::Clock::now() + 20s, why);
            std::size_t size = 0;
            unsigned int priority = 0;
            const char* reason = nullptr;
            queue->Receive(buffer.data(), size, priority, CQueueFile::Clock::now() + 20s, reason);
            return doorbell->Pid() > 0 && doorbell->Pid() != helper && doorbell->Working();
        },
        30s));
    EXPECT_TRUE(Exists(helper));
    const std::vector<pid_t> aside = waker.SetAside();
    EXPECT_NE(std::find(aside.begin(), aside.end(), helper), aside.end());
    errno = 0;
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(helper)), 19);
    ASSERT_EQ(::kill(helper, SIGCONT), 0);
    EXPECT_TRUE(WaitUntil([&] { return waker.SetAside().empty() && !Exists(helper); }, 20s));
}

namespace {

// CPU time the process has used, in clock ticks.
long CpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long user = 0;
    long system = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14) {
            user = std::stol(field);
        } else if (k == 15) {
            system = std::stol(field);
        }
    }
    return user + system;
}

} // namespace

// A member writes 48 bytes of its own into the receive condition the doorbell waits on: the
// doorbell's helper does not spin (its waits return at once then), whatever runs it.
TEST_F(QueueFileFixture, ADoorbellDoesNotSpinOnAConditionAMemberWrote)
{
    RungQueue rung(LibraryQueue("HV_doorbell_spin"), Path("HV_doorbell_spin"));
    ASSERT_TRUE(rung.Waiting());
    auto& file = rung.file;
    auto& waker = rung.waker;
    for (std::size_t k = 0;
         k < condition_attack::kSendConditionAt - condition_attack::kReceiveConditionAt; ++k) {
        file.Put<std::uint8_t>(condition_attack::kReceiveConditionAt + k,
                               static_cast<std::uint8_t>(0x5a + 17 * k));
    }
    const std::vector<pid_t> helpers = waker.Helpers();
    std::vector<long> before;
    for (const pid_t helper : helpers) {
        before.push_back(CpuTicks(helper));
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(10s); // the window the helpers' CPU time is measured over
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (std::size_t k = 0; k < helpers.size(); ++k) {
        const long after = CpuTicks(helpers[k]);
        if (after < 0 || before[k] < 0) {
            continue; // ended meanwhile
        }
        EXPECT_LT(static_cast<double>(after - before[k]) / ticks / seconds, 0.03)
            << "helper " << helpers[k];
    }
}

// A member writes 0, or the largest value, into the blocked-receivers word while the doorbell
// waits: library senders' requests are prompt again within 10 s, and the word never wraps.
TEST_F(QueueFileFixture, ADoorbellMendsABlockedReceiversWordAMemberWrote)
{
    for (const std::uint64_t written : {std::uint64_t{0}, ~std::uint64_t{0}}) {
        const std::string name = "HV_doorbell_word" + std::to_string(written & 1);
        RungQueue rung(LibraryQueue(name), Path(name));
        ASSERT_TRUE(rung.Waiting());
        auto& library = rung.library;
        auto& file = rung.file;
        auto& queue = rung.queue;
        auto& doorbell = rung.doorbell;
        ASSERT_TRUE(WaitUntil([&] { return doorbell->Working(); }, 20s));
        const auto baseline = SendWhileItWaits(*library, *queue, 1).latency;
        // Written while the doorbell waits in the library's wait again.
        ASSERT_TRUE(WaitUntil([&] { return BlockedReceivers(file) == 1; }, 20s));
        file.Put<std::uint64_t>(condition_attack::kBlockedReceiversAt, written);
        const auto tampered = std::chrono::steady_clock::now();
        bool prompt = false;
        while (!prompt && std::chrono::steady_clock::now() - tampered < 10s) {
            std::chrono::nanoseconds total{0};
            for (int k = 0; k < 5; ++k) {
                total += SendWhileItWaits(*library, *queue, 1).latency;
            }
            prompt = total / 5 < 50ms + baseline;
        }
        EXPECT_TRUE(prompt) << "written " << written;
        EXPECT_LE(BlockedReceivers(file), 1u) << "written " << written;
    }
}
