// The real service program making its queue while something stands in the way: a client
// library request in flight follows the queue's name to a queue made afresh, and a large
// folder planted at the name costs the first answer nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "packagedownloadservice/protocol/protocol.h"
#include "platform/unique_fd.h"
#include "tests/packagedownloadservice/mq_conditionattack.h"
#include "tests/packagedownloadservice/mq_testclient.h"
#include "tests/packagedownloadservice/process_children.h"
#include "tests/packagedownloadservice/wayfarel_libraryclient.h"
#include "tests/packagedownloadservice/wayfarel_queue_fixture.h"
#include "tests/support/file_text.h"

namespace fs = boost::filesystem;
namespace wire = DAZodOravazore;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class WayfarelQueueRenew : public WayfarelQueueFixture
{
public:
    // From the start of the service program to its first answer to a plain library client.
    Clock::duration FirstAnswerAfterStart(std::unique_ptr<ChildProcess>& service,
                                          NotifySocket& notify)
    {
        const auto start = Clock::now();
        service = Start(notify);
        const bool answered = WaitUntil(
            [&] {
                if (!TestClient::ServerQueueUsable()) {
                    return false;
                }
                TestClient client(wire::FormatClientQueueName(::getpid()));
                return client.RoundTrip();
            },
            60s);
        EXPECT_TRUE(answered) << Output() << Log();
        return Clock::now() - start;
    }

    void ExpectStopsCleanly(ChildProcess& service) const
    {
        service.Signal(SIGTERM);
        EXPECT_EQ(service.Wait(30s), std::optional<int>(0)) << Output();
    }
};

} // namespace

// A member takes the internal lock of the service queue's receive condition for good while an
// honest plain library sender puts a request in: the sender blocks in the library's wake-up
// holding the queue's lock, so the service makes its queue afresh. Library requests in flight
// follow the name to the new queue and are answered.
TEST_F(WayfarelQueueRenew, LibraryRequestsFollowTheQueueMadeAfreshPastAPoisonedCondition)
{
    NotifySocket notify(m_Root.path() / "notify.sock");
    auto service = StartAndWaitForQueue(notify);
    LibraryClient client;
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(client.VersionAnswered());
    {
        MappedQueueFile file(RequestQueue().string());
        ASSERT_TRUE(condition_attack::MarkBlocked(file, false));
        const std::atomic<bool> stop{true};
        condition_attack::TakeInternalLock(file, false, false, stop);
    }
    const pid_t sender = ::fork();
    if (sender == 0) {
        TestClient honest(wire::FormatClientQueueName(95000001));
        honest.Send(honest.Request(wire::ServerMessageType::QueryServerVersion, 20));
        ::_exit(0);
    }
    ASSERT_GT(sender, 0);
    int answered = 0;
    for (int request = 0; request < 5; ++request) {
        answered += client.VersionAnswered() ? 1 : 0;
    }
    EXPECT_EQ(answered, 5) << Log();
    ::kill(sender, SIGKILL);
    ::waitpid(sender, nullptr, 0);
    const std::vector<pid_t> helpers = ChildrenOf(service->pid());
    ExpectStopsCleanly(*service);
    for (const pid_t helper : helpers) {
        ::kill(helper, SIGKILL);
    }
}

// A folder of 300,000 files, open to all, stands at the queue's name while the service is
// stopped: the service answers as soon as without it and removes the folder meanwhile.
TEST_F(WayfarelQueueRenew, AWideFolderAtTheQueuesNameDelaysNoAnswer)
{
    constexpr int kFiles = 300000;
    Clock::duration unhindered{};
    {
        NotifySocket notify(m_Root.path() / "notify.sock");
        std::unique_ptr<ChildProcess> service;
        unhindered = FirstAnswerAfterStart(service, notify);
        ExpectStopsCleanly(*service);
    }
    fs::remove(m_Root.path() / "notify.sock");
    ASSERT_FALSE(fs::exists(RequestQueue()));
    ASSERT_EQ(::mkdir(RequestQueue().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(RequestQueue().c_str(), 0777), 0);
    {
        const hv::platform::UniqueFd folder(
            ::open(RequestQueue().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder);
        for (int file = 0; file < kFiles; ++file) {
            const std::string name = "f" + std::to_string(file);
            const int made =
                ::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            ASSERT_GE(made, 0);
            ::close(made);
        }
    }
    ASSERT_EQ(::chown(RequestQueue().c_str(), 65534, 65534), 0);

    NotifySocket notify(m_Root.path() / "notify.sock");
    std::unique_ptr<ChildProcess> service;
    const Clock::duration planted = FirstAnswerAfterStart(service, notify);
    // The time without the folder stands for what a loaded or instrumented build needs.
    EXPECT_LT(planted, unhindered + 1s)
        << std::chrono::duration_cast<std::chrono::milliseconds>(planted).count() << " ms, "
        << std::chrono::duration_cast<std::chrono::milliseconds>(unhindered).count()
        << " ms without the folder";
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Log().find("The place of the message queue 'HV_KessvarServerV1' held a folder "
                              "of user 65534: moved aside and removed") != std::string::npos;
        },
        120s))
        << Log();
    std::size_t aside = 0;
    for (const auto& entry : fs::directory_iterator(IpcFolder())) {
        aside += entry.path().filename().string().rfind(".HV_place_", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(aside, 0U);
    ExpectStopsCleanly(*service);
}
