// The service's own access to queue files: the same queue behaviour as the message-queue
// library's (both ends share the files), bounded and checked against whatever a client
// wrote into the file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "platform/queue_file.h"
#include "tests/packagedownloadservice/mq_queuefile_fixture.h"
#include "tests/packagedownloadservice/mq_queuetamper.h"

using hv::platform::CQueueFile;
using Result = CQueueFile::Result;
using namespace std::chrono_literals;

namespace {

// An empty message still needs a valid address.
const std::uint8_t* Data(const std::vector<std::uint8_t>& bytes)
{
    // Static, so the address outlives the call; its byte is never part of a message, because the
    // size passed with it is zero whenever it is used.
    static const std::uint8_t none = 0;
    return bytes.empty() ? &none : bytes.data();
}

// Equality covers both payload and priority, so a payload changed or a message taken out of
// priority order fails the comparison in the mixed test.
struct Message
{
    std::vector<std::uint8_t> bytes;
    unsigned int priority = 0;
    bool operator==(const Message& other) const
    {
        return bytes == other.bytes && priority == other.priority;
    }
};

class QueueFileTest : public QueueFileFixture
{
protected:
    // A new library queue of the name, in place of one a previous case left.
    std::unique_ptr<hv::platform::MessageQueue> Create(const std::string& name)
    {
        // Each loop iteration in the tamper and held-lock tests reuses one name, so removing first
        // gives every iteration an untouched file rather than the previous case's tampered or
        // locked one.
        hv::platform::RemoveQueue(name);
        return LibraryQueue(name);
    }
};

// The library's receive blocks, so callers call this only when a message is waiting; the buffer is
// sized for the largest message, then cut to the received size.
Message BoostReceive(hv::platform::MessageQueue& queue)
{
    Message message;
    message.bytes.resize(kSize);
    std::size_t size = 0;
    queue.receive(message.bytes.data(), kSize, size, message.priority);
    message.bytes.resize(size);
    return message;
}

// A result other than Done is recorded as a test failure, but the message is still returned, sized
// by whatever Receive left in size.
Message OwnReceive(CQueueFile& queue)
{
    Message message;
    message.bytes.resize(kSize);
    std::size_t size = 0;
    const char* reason = nullptr;
    EXPECT_EQ(queue.Receive(message.bytes.data(), size, message.priority, Soon(), reason),
              Result::Done);
    message.bytes.resize(size);
    return message;
}

} // namespace

// The same random sends and receives, once all through the library and once with every
// operation through either: the same messages come out in the same order.
TEST_F(QueueFileTest, BehavesLikeTheLibraryQueueWhicheverSideSendsOrReceives)
{
    // The reference queue is only ever used through the library; the mixed queue is shared by the
    // library handle and the service's own access to the same file.
    auto reference = Create("HV_Reference");
    auto mixed = Create("HV_Mixed");
    auto own = Open("HV_Mixed");
    ASSERT_TRUE(own);
    // A fixed seed makes the sequence repeatable, so a failing step number can be reproduced.
    std::mt19937 random(7);
    std::size_t waiting = 0;
    for (int step = 0; step < 4000; ++step) {
        // Sending is forced when nothing waits and ruled out at kMessages (25) waiting, so no
        // receive meets an empty queue and no send meets a full one; at 25 waiting this is false
        // and a receive follows.
        const bool send = waiting == 0 || (waiting < kMessages && random() % 2 == 0);
        const bool viaOwn = random() % 2 == 0;
        if (send) {
            Message message;
            // Priority 5 appears twice, so equal priorities are common and their first-in,
            // first-out order is compared against the reference as well.
            message.priority = std::array<unsigned, 5>{0, 1, 5, 5, 10}[random() % 5];
            // About one message in three fills a whole slot; the rest are 0 to 199 bytes, empty
            // ones included.
            message.bytes.resize(random() % 3 == 0 ? kSize : random() % 200);
            for (auto& byte : message.bytes) {
                byte = static_cast<std::uint8_t>(random());
            }
            // The reference gets every message, whichever side carries it into the mixed queue.
            reference->send(Data(message.bytes), message.bytes.size(), message.priority);
            if (viaOwn) {
                const char* reason = nullptr;
                ASSERT_EQ(own->Send(Data(message.bytes), message.bytes.size(), message.priority,
                                    kMessages, Soon(), reason),
                          Result::Done);
            } else {
                mixed->send(Data(message.bytes), message.bytes.size(), message.priority);
            }
            ++waiting;
        } else {
            const Message expected = BoostReceive(*reference);
            const Message got = viaOwn ? OwnReceive(*own) : BoostReceive(*mixed);
            ASSERT_EQ(got, expected) << "step " << step;
            --waiting;
        }
    }
}

TEST_F(QueueFileTest, SendRespectsItsLimitAndReceiveReportsAnEmptyQueue)
{
    auto library = Create("HV_Limit");
    auto own = Open("HV_Limit");
    const char* reason = nullptr;
    const std::uint8_t byte = 1;
    for (std::size_t i = 0; i < 24; ++i) {
        // The caller's limit of 24 sits below the file's capacity of 25, so the 25th send must be
        // refused by the limit alone, and the library must still count exactly 24.
        ASSERT_EQ(own->Send(&byte, 1, 0, 24, Soon(), reason), Result::Done);
    }
    EXPECT_EQ(own->Send(&byte, 1, 0, 24, Soon(), reason), Result::Full);
    EXPECT_EQ(library->get_num_msg(), 24u);
    std::vector<std::uint8_t> buffer(kSize);
    std::size_t size = 0;
    unsigned int priority = 0;
    for (std::size_t i = 0; i < 24; ++i) {
        ASSERT_EQ(own->Receive(buffer.data(), size, priority, Soon(), reason), Result::Done);
    }
    EXPECT_EQ(own->Receive(buffer.data(), size, priority, Soon(), reason), Result::Empty);
    EXPECT_FALSE(own->MayHaveMessages());
}

TEST_F(QueueFileTest, AReceivedMessageLeavesNothingOfItselfInTheFile)
{
    auto library = Create("HV_Secret");
    auto own = Open("HV_Secret");
    const std::string secret = "password=correct horse battery staple";
    library->send(secret.data(), secret.size(), 0);
    const Message got = OwnReceive(*own);
    EXPECT_EQ(std::string(got.bytes.begin(), got.bytes.end()), secret);
    std::ifstream file(Path("HV_Secret"), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), {});
    // Finding the text anywhere in the file would mean the slot was only released, not wiped.
    EXPECT_EQ(content.find("correct horse"), std::string::npos);
}

// Whatever a client writes into the file, the service's access refuses it in bounded time.
TEST_F(QueueFileTest, TamperedFilesAreRefusedNeverFollowed)
{
    struct Case
    {
        const char* name;
        std::function<void(MappedQueueFile&)> tamper;
        bool opens;    // the file still opens (the header states the right shape)
        bool slotOnly; // only the waiting message is out of shape: sending still works
        Result refused = Result::Broken; // what the refused operations return
    };
    // Each tamper writes one field of an otherwise valid queue; for example, a count of 26 is one
    // past kMessages, and a first entry of 25 is one past the last index entry.
    const Case cases[] = {
        {"count above the maximum",
         [](MappedQueueFile& f) { f.Put<std::uint64_t>(QueueFileField::kCount, 26); }, true, false},
        {"first entry outside the index",
         [](MappedQueueFile& f) { f.Put<std::uint64_t>(QueueFileField::kFirst, 25); }, true, false},
        {"index entry outside the file",
         [](MappedQueueFile& f) { f.Put<std::int64_t>(QueueFileField::kIndex + 8, 1ll << 40); },
         true, false},
        {"index entry one slot past the last",
         [](MappedQueueFile& f) {
             // The value is the distance from the entry's own position to the end of the file, so
             // a self-relative entry lands exactly where a slot past the last one would begin.
             f.Put<std::int64_t>(
                 QueueFileField::kIndex + 8,
                 static_cast<std::int64_t>(f.Size() - (QueueFileField::kIndex + 8)));
         },
         true, false},
        {"index entry inside a slot",
         [](MappedQueueFile& f) {
             // Moving the entry 8 bytes on points it into the middle of its slot rather than at a
             // slot's start.
             f.Put<std::int64_t>(QueueFileField::kIndex,
                                 f.Get<std::int64_t>(QueueFileField::kIndex) + 8);
         },
         true, false},
        {"index entry behind the index start",
         [](MappedQueueFile& f) {
             f.Put<std::int64_t>(QueueFileField::kIndex, -0x7fffffffffffffffll);
         },
         true, false},
        {"two entries for one slot",
         [](MappedQueueFile& f) {
             // The second entry sits 8 bytes after the first, so its target minus 8 makes both
             // self-relative entries name the same slot.
             f.Put<std::int64_t>(QueueFileField::kIndex + 8,
                                 f.Get<std::int64_t>(QueueFileField::kIndex) - 8);
         },
         true, false},
        {"message longer than its slot", [](MappedQueueFile& f) { f.InjectLength(kSize + 1); },
         true, true},
        {"message of a huge length", [](MappedQueueFile& f) { f.InjectLength(~std::uint64_t{0}); },
         true, true},
        {"lock of another kind",
         [](MappedQueueFile& f) { f.Put<std::int32_t>(QueueFileField::kMutex + 16, 3); }, true,
         false},
        {"lock word taken",
         [](MappedQueueFile& f) { f.Put<std::int32_t>(QueueFileField::kMutex, 2); }, true, false,
         Result::LockBusy},
        {"not initialised",
         [](MappedQueueFile& f) { f.Put<std::uint32_t>(QueueFileField::kState, 1); }, false, false},
        {"other message count",
         [](MappedQueueFile& f) { f.Put<std::uint64_t>(QueueFileField::kMaxMessages, 1000); },
         false, false},
    };
    // The service's access is opened before tampering, so these checks exercise the operations
    // themselves and not only opening.
    for (const Case& c : cases) {
        auto library = Create("HV_Tampered");
        std::string reason;
        auto own = CQueueFile::Open(Path("HV_Tampered"), kMessages, kSize, reason);
        ASSERT_TRUE(own) << reason;
        {
            MappedQueueFile file(Path("HV_Tampered"));
            c.tamper(file);
        }
        const auto start = CQueueFile::Clock::now();
        std::vector<std::uint8_t> buffer(kSize);
        std::size_t size = 0;
        unsigned int priority = 0;
        const char* why = nullptr;
        const std::uint8_t byte = 1;
        EXPECT_EQ(own->Receive(buffer.data(), size, priority, Soon(), why), c.refused) << c.name;
        // When only the waiting message is malformed, the header is still sound, so sending and
        // checking succeed while receiving is refused.
        const Result header = c.slotOnly ? Result::Done : c.refused;
        EXPECT_EQ(own->Send(&byte, 1, 0, kMessages, Soon(), why), header) << c.name;
        EXPECT_EQ(own->Check(Soon(), why), header) << c.name;
        // Every deadline here is 300 ms, so a refusal taking two seconds would mean looping or
        // following the tampered values.
        EXPECT_LT(CQueueFile::Clock::now() - start, 2s) << c.name;
        // Opening again checks the open-time validation: only a header of the wrong shape keeps
        // the file from opening.
        EXPECT_EQ(
            static_cast<bool>(CQueueFile::Open(Path("HV_Tampered"), kMessages, kSize, reason)),
            c.opens)
            << c.name;
    }
}

TEST_F(QueueFileTest, ALockHeldByAStoppedOrEndedProcessFailsWithinTheDeadline)
{
    // The lock is held once by a stopped process and once by one that has ended.
    for (const bool stop : {true, false}) {
        auto library = Create("HV_Held");
        auto own = Open("HV_Held");
        const pid_t holder = HoldQueueLock(Path("HV_Held"), stop);
        ASSERT_GT(holder, 0);
        const auto start = CQueueFile::Clock::now();
        const char* reason = nullptr;
        const std::uint8_t byte = 1;
        // The operation gets 500 ms; taking at least that long shows it waited out the deadline,
        // and under 1500 ms shows it then gave up.
        EXPECT_EQ(own->Send(&byte, 1, 0, kMessages, start + 500ms, reason), Result::LockBusy);
        EXPECT_STREQ(reason, "queue lock not taken in time");
        const auto took = CQueueFile::Clock::now() - start;
        EXPECT_GE(took, 500ms);
        EXPECT_LT(took, 1500ms);
        // A stopped holder never ends by itself, so it is killed and reaped here rather than left
        // behind.
        if (stop) {
            ::kill(holder, SIGKILL);
            ::waitpid(holder, nullptr, 0);
        }
    }
}

TEST_F(QueueFileTest, AFileCutShortUnderItsMappingFailsTheOperationNotTheProcess)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not hand SIGBUS from a mapping to the program";
#endif
    auto library = Create("HV_Cut");
    auto own = Open("HV_Cut");
    // Truncating under the live mapping makes the next access to the mapped pages raise SIGBUS;
    // the operation must turn that into Broken instead of ending the test process.
    boost::filesystem::resize_file(Path("HV_Cut"), 0);
    const char* reason = nullptr;
    const std::uint8_t byte = 1;
    EXPECT_EQ(own->Send(&byte, 1, 0, kMessages, Soon(), reason), Result::Broken);
    EXPECT_STREQ(reason, "queue file cut short");
    EXPECT_FALSE(own->MayHaveMessages());
    boost::filesystem::remove(Path("HV_Cut"));
    // After the name is removed, the open access must report that its file is no longer linked.
    EXPECT_TRUE(own->IsUnlinked());
}

TEST_F(QueueFileTest, OnlyRegularFilesOfTheExactShapeOpen)
{
    auto library = Create("HV_Shape");
    std::string reason;
    bool missing = false;
    // A file of the right name but another slot size is refused.
    EXPECT_FALSE(CQueueFile::Open(Path("HV_Shape"), kMessages, kSize * 2, reason));
    EXPECT_FALSE(CQueueFile::Open(Path("HV_None"), kMessages, kSize, reason, &missing));
    EXPECT_TRUE(missing);
    boost::filesystem::create_symlink(Path("HV_Shape"), Path("HV_Link"));
    // Unlike the absent file above, a symlink to a valid queue is refused with missing left false,
    // so the two refusals stay distinguishable.
    EXPECT_FALSE(CQueueFile::Open(Path("HV_Link"), kMessages, kSize, reason, &missing));
    EXPECT_FALSE(missing);
    boost::filesystem::create_directory(Path("HV_Folder"));
    EXPECT_FALSE(CQueueFile::Open(Path("HV_Folder"), kMessages, kSize, reason));
}
