// Progress coalescing between the executive and the message-queue server, on a clock the
// test moves.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packagedownloadservice/communication/coalescedprogress.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

namespace {

// What reaches the server, as text: "d<state>:<percent>" and "u<state>:<percent>" for
// download and upload progress, "end" and "uend" for the finished messages.
class RecordingServer : public IServerCommunication
{
public:
    explicit RecordingServer(std::vector<std::string>& sent) : m_Sent(sent) {}
    void StartUp(const std::wstring&) override {}
    void ShutDown() override {}
    bool IsStarted() override { return true; }
    void ProvidePackageInfo(const boost::uuids::uuid&, const PackageInfo&) override {}
    void ProvideDownloadProgress(const boost::uuids::uuid&, std::int32_t state, float percent,
                                 std::uint64_t, const std::wstring&, std::uint64_t) override
    {
        m_Sent.push_back("d" + std::to_string(state) + ":" + std::to_string(int(percent)));
    }
    void ProvideUploadProgress(const boost::uuids::uuid&, std::int32_t state, float percent,
                               std::uint64_t, const std::wstring&, std::uint64_t) override
    {
        m_Sent.push_back("u" + std::to_string(state) + ":" + std::to_string(int(percent)));
    }
    void FinishDownload(const boost::uuids::uuid&, std::int32_t, std::int32_t) override
    {
        m_Sent.push_back("end");
    }
    void FinishUpload(const boost::uuids::uuid&, std::int32_t, std::int32_t) override
    {
        m_Sent.push_back("uend");
    }
    void CopySubscribers(const boost::uuids::uuid&, const boost::uuids::uuid&) override {}

private:
    std::vector<std::string>& m_Sent;
};

boost::uuids::uuid Uid(std::uint8_t n)
{
    boost::uuids::uuid uid{};
    uid.data[0] = n;
    return uid;
}

class CoalescedProgress : public testing::Test
{
protected:
    void Download(std::int32_t state, float percent, std::uint8_t transfer = 1)
    {
        progress.ProvideDownloadProgress(Uid(transfer), state, percent, 0, L"Map", 1000);
    }

    std::vector<std::string> sent;
    CCoalescedProgress::Clock::time_point now{};
    CCoalescedProgress progress{std::make_unique<RecordingServer>(sent), [this] { return now; }};
};

} // namespace

TEST_F(CoalescedProgress, StateChangesGoOutAtOnceAndHeldReportsBeforeThem)
{
    const struct
    {
        std::chrono::milliseconds at;
        std::int32_t state; // 0 finishes the transfer
        float percent;
        std::vector<std::string> out; // what goes out at this step
    } steps[] = {
        {0ms, 3, 0, {"d3:0"}},              // the first report of a transfer
        {40ms, 3, 4, {}},                   // within the interval: held
        {90ms, 3, 9, {}},                   // replaces the held one
        {100ms, 3, 10, {"d3:10"}},          // the interval has passed
        {150ms, 3, 15, {}},                 // held
        {160ms, 4, 15, {"d3:15", "d4:15"}}, // pause: the held report, then the new state
        {165ms, 4, 15, {"d4:15"}},       // paused again (told to a client that came later): at once
        {170ms, 3, 15, {"d3:15"}},       // resumed: a state change again
        {180ms, 3, 16, {}},              // held
        {185ms, 3, 17, {}},              // held
        {190ms, 0, 0, {"d3:17", "end"}}, // the last report goes out before the end
    };
    std::size_t seen = 0;
    for (const auto& step : steps) {
        now = CCoalescedProgress::Clock::time_point{} + step.at;
        if (step.state == 0) {
            progress.FinishDownload(Uid(1), 0, 1);
        } else {
            Download(step.state, step.percent);
        }
        const std::vector<std::string> out(sent.begin() + seen, sent.end());
        EXPECT_EQ(out, step.out) << "at " << step.at.count() << " ms";
        seen = sent.size();
    }
}

TEST_F(CoalescedProgress, ALongTransferSendsAboutTenReportsASecond)
{
    // Ten seconds of a report every millisecond, then the end.
    for (int ms = 0; ms <= 10000; ++ms) {
        now = CCoalescedProgress::Clock::time_point{} + std::chrono::milliseconds(ms);
        Download(3, ms / 100.0f);
    }
    progress.FinishDownload(Uid(1), 0, 1);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_LE(sent.size(), 103u);
    EXPECT_GE(sent.size(), 95u);
    EXPECT_EQ(sent[sent.size() - 2], "d3:100");
    EXPECT_EQ(sent.back(), "end");
}

TEST_F(CoalescedProgress, TransfersAreCoalescedEachOnItsOwn)
{
    Download(3, 1, 1);
    Download(3, 1, 2);
    progress.ProvideUploadProgress(Uid(3), 3, 1, 0, L"Up", 1);
    Download(3, 2, 1);
    progress.ProvideUploadProgress(Uid(3), 3, 2, 0, L"Up", 1);
    EXPECT_EQ(sent, (std::vector<std::string>{"d3:1", "d3:1", "u3:1"}));
    progress.FinishUpload(Uid(3), 0, 1);
    progress.FinishDownload(Uid(2), 0, 1);
    EXPECT_EQ(sent, (std::vector<std::string>{"d3:1", "d3:1", "u3:1", "u3:2", "uend", "end"}));
}

TEST_F(CoalescedProgress, AFinishedTransferIsForgotten)
{
    for (std::uint8_t transfer = 1; transfer <= 100; ++transfer) {
        Download(3, 1, transfer);
        Download(3, 2, transfer);
    }
    EXPECT_EQ(progress.TrackedTransfers(), 100u);
    for (std::uint8_t transfer = 1; transfer <= 100; ++transfer) {
        if (transfer % 2 == 0) {
            progress.FinishDownload(Uid(transfer), 0, 1);
        } else {
            progress.FinishUpload(Uid(transfer), 0, 1);
        }
    }
    EXPECT_EQ(progress.TrackedTransfers(), 0u);
    // A transfer of the same UUID later starts afresh: its first report goes out at once.
    sent.clear();
    Download(3, 5, 7);
    EXPECT_EQ(sent, std::vector<std::string>{"d3:5"});
}
