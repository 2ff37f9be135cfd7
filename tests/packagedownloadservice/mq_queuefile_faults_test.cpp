// The service's queue files under faults and honest peers it must accept: a file it makes is
// the library's own, a lock marked for elision is taken, a full file system fails an
// operation without changing the queue, and a SIGBUS from elsewhere is not swallowed.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "platform/queue_file.h"
#include "tests/packagedownloadservice/mq_queuefile_fixture.h"
#include "tests/packagedownloadservice/mq_queuetamper.h"
#include "tests/support/tmpfs_mount.h"

using hv::platform::CQueueFile;
using Result = CQueueFile::Result;

namespace {

// The queue's mutex, as the library lays out its header: a 16-byte segment header, then an
// offset pointer and three counters of 8 bytes.
constexpr std::size_t kMutexAt = 16 + 4 * 8;
// The header up to the first slot: the mutex, two conditions, three counters and the index.
constexpr std::size_t kHeaderAndIndex =
    kMutexAt + sizeof(pthread_mutex_t) + 2 * sizeof(pthread_cond_t) + 3 * 8 + kMessages * 8;

std::string Content(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::string HeaderOf(const std::string& path)
{
    return Content(path).substr(0, kHeaderAndIndex);
}

class QueueFileFaults : public QueueFileFixture
{
protected:
    // Fills the file system of the IPC folder to the last byte.
    void FillFileSystem() const
    {
        const hv::platform::UniqueFd filler(
            ::open(Path("filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(filler);
        const std::vector<char> block(4096, 'x');
        while (::write(filler.get(), block.data(), block.size()) > 0) {
        }
        ASSERT_EQ(::write(filler.get(), block.data(), 1), -1);
    }
};

} // namespace

TEST_F(QueueFileFaults, AQueueItMakesIsByteForByteTheLibrarysAndServesALibraryPeer)
{
    auto library = LibraryQueue("HV_Library");
    std::string reason;
    auto own = CQueueFile::Create(Path("HV_Own"), kMessages, kSize, 0660, reason);
    ASSERT_TRUE(own) << reason;
    EXPECT_TRUE(Content(Path("HV_Own")) == Content(Path("HV_Library")));

    hv::platform::MessageQueue peer(boost::interprocess::open_only, "HV_Own");
    const std::string text = "from the library";
    peer.send(text.data(), text.size(), 3);
    std::vector<char> buffer(kSize);
    std::size_t size = 0;
    unsigned int priority = 0;
    const char* why = nullptr;
    ASSERT_EQ(own->Receive(buffer.data(), size, priority, Soon(), why), Result::Done);
    EXPECT_EQ(std::string(buffer.data(), size), text);
    ASSERT_EQ(own->Send("back", 4, 1, kMessages, Soon(), why), Result::Done);
    ASSERT_TRUE(peer.try_receive(buffer.data(), kSize, size, priority));
    EXPECT_EQ(std::string(buffer.data(), size), "back");
    // Nothing of another name is left over, and a second file of the name is not made.
    EXPECT_FALSE(CQueueFile::Create(Path("HV_Own"), kMessages, kSize, 0660, reason));
}

// A peer opening the queue while it is being made finds no file or a complete queue, never a
// half-made file under the name.
TEST_F(QueueFileFaults, APeerFindsNoQueueOrACompleteOneNeverAHalfMadeFile)
{
    std::atomic<bool> done{false};
    std::atomic<int> halfMade{0};
    std::thread peer([&] {
        while (!done) {
            std::string reason;
            bool missing = false;
            if (!CQueueFile::Open(Path("HV_Made"), kMessages, kSize, reason, &missing) &&
                !missing) {
                ++halfMade;
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        std::string reason;
        const bool made =
            static_cast<bool>(CQueueFile::Create(Path("HV_Made"), kMessages, kSize, 0660, reason));
        EXPECT_TRUE(made) << reason;
        ::unlink(Path("HV_Made").c_str());
        if (!made) {
            break;
        }
    }
    done = true;
    peer.join();
    EXPECT_EQ(halfMade, 0);
}

// A C library with lock elision enabled marks the mutex kind of a queue it locks with the
// elision flag; such a queue is still an honest peer's.
TEST_F(QueueFileFaults, ALockMarkedForElisionIsTaken)
{
    auto library = LibraryQueue("HV_Elision");
    auto own = Open("HV_Elision");
    constexpr int kElision = 256;
    {
        MappedQueueFile file(Path("HV_Elision"));
        ASSERT_TRUE(file.Ok());
        const std::size_t kind = kMutexAt + offsetof(pthread_mutex_t, __data.__kind);
        file.Put<std::int32_t>(kind, file.Get<std::int32_t>(kind) | kElision);
    }
    const char* why = nullptr;
    ASSERT_EQ(own->Send("x", 1, 0, kMessages, Soon(), why), Result::Done) << why;
    std::size_t size = 0;
    unsigned int priority = 0;
    std::vector<char> buffer(kSize);
    EXPECT_EQ(own->Receive(buffer.data(), size, priority, Soon(), why), Result::Done) << why;
    EXPECT_EQ(own->Check(Soon(), why), Result::Done) << why;
}

TEST_F(QueueFileFaults, AFullFileSystemFailsMakingTheQueueAndLeavesNothing)
{
    const TmpfsMount tmpfs(folder.Path(), "size=64k");
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    std::string reason;
    EXPECT_FALSE(CQueueFile::Create(Path("HV_Full"), kMessages, kSize, 0660, reason));
    EXPECT_NE(reason.find("cannot be allocated"), std::string::npos) << reason;
    EXPECT_FALSE(boost::filesystem::exists(Path("HV_Full")));
}

// A library peer's queue file is sparse: on a full file system its untouched pages cannot be
// written. A send that faults there changes nothing, and taking a short message out touches
// only the bytes it used.
TEST_F(QueueFileFaults, AFaultOnAFullFileSystemLeavesTheQueueAsItWas)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not hand SIGBUS from a mapping to the program";
#endif
    const TmpfsMount tmpfs(folder.Path(), "size=1m");
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    auto library = LibraryQueue("HV_Sparse");
    const std::string shortMessage = "short";
    library->send(shortMessage.data(), shortMessage.size(), 0);
    auto own = Open("HV_Sparse");
    FillFileSystem();
    const std::string before = HeaderOf(Path("HV_Sparse"));

    const std::vector<char> large(kSize, 'L');
    const char* why = nullptr;
    EXPECT_EQ(own->Send(large.data(), large.size(), 1, kMessages, Soon(), why), Result::Broken);
    EXPECT_TRUE(HeaderOf(Path("HV_Sparse")) == before) << "header or index changed";

    std::vector<char> buffer(kSize);
    std::size_t size = 0;
    unsigned int priority = 0;
    ASSERT_EQ(own->Receive(buffer.data(), size, priority, Soon(), why), Result::Done) << why;
    EXPECT_EQ(std::string(buffer.data(), size), shortMessage);
    EXPECT_EQ(own->Receive(buffer.data(), size, priority, Soon(), why), Result::Empty);
}

// Once the service watches its mappings for SIGBUS, one that no guarded access raised still
// ends the process as it would have.
TEST_F(QueueFileFaults, ASigbusFromElsewhereKeepsItsDefaultEffect)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer does not hand SIGBUS to the program";
#endif
    auto library = LibraryQueue("HV_Bus");
    auto own = Open("HV_Bus"); // the guard is in place from here on
    struct Case
    {
        const char* name;
        void (*raise)(const std::string& path);
    };
    const Case cases[] = {
        {"sent by a process", [](const std::string&) { ::kill(::getpid(), SIGBUS); }},
        {"a fault outside a guarded access",
         [](const std::string& path) {
             const hv::platform::UniqueFd file(::open(path.c_str(), O_RDWR | O_CLOEXEC));
             auto* data = static_cast<volatile char*>(
                 ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0));
             ::ftruncate(file.get(), 0);
             data[0] = 1;
         }},
    };
    for (const Case& c : cases) {
        const pid_t child = ::fork();
        if (child == 0) {
            c.raise(Path("HV_Bus"));
            ::_exit(0); // carried on: the signal was swallowed
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) << c.name;
#endif
    }
}
