// The status poll notices within moments a service that has stopped or has been restarted,
// whether or not a transfer runs: the window says Disconnected, and connects to the new service
// from its toolbar.
#include <ostream>

#include <QAction>
#include <QElapsedTimer>
#include <QStandardItemModel>

#include "fake_service.h"
#include "window_test_support.h"

namespace {

struct PollCase
{
    const char* name;
    bool transferRuns;
    bool restarted; // a new service in its place at once, else none
};

void PrintTo(const PollCase& c, std::ostream* os)
{
    *os << c.name;
}

class ManagerServiceGoneWhilePolling : public ::testing::TestWithParam<PollCase>
{
};

} // namespace

TEST_P(ManagerServiceGoneWhilePolling, WindowSaysDisconnectedWithinMoments)
{
    Watchdog watchdog(40);
    WindowTestEnvironment environment;
    auto service = std::make_unique<FakeService>();
    auto window = MakeTestWindow();
    ASSERT_TRUE(WaitForConnected(*window));
    if (GetParam().transferRuns) {
        service->SetStatistics(1, 0);
        ASSERT_TRUE(service->SendDownloadProgress(MakeUid(1), 3, 40.0f, "Alps", 2048));
        ASSERT_TRUE(WaitUntil([&] { return TransferModel(*window)->rowCount() == 1; }));
    }
    // The poll has run and set its interval.
    ASSERT_TRUE(service->WaitForRequest(7));
    PumpEvents(300);
    ASSERT_EQ(StatusMessage(*window), "Connected");

    QElapsedTimer clock;
    clock.start();
    service.reset();
    if (GetParam().restarted)
        service = std::make_unique<FakeService>();

    ASSERT_TRUE(WaitUntil([&] { return StatusMessage(*window) == "Disconnected"; }, 8000));
    EXPECT_LT(clock.elapsed(), 4000);
    EXPECT_TRUE(ToolBarEntry(*window, 0)->isEnabled());
    if (!GetParam().restarted)
        return;
    ASSERT_TRUE(ConnectFromToolBar(*window, *service));
    // The new connection is polled, and stays.
    const int polls = service->CountRequests(7);
    EXPECT_TRUE(WaitUntil([&] { return service->CountRequests(7) > polls; }, 4000));
    EXPECT_EQ(StatusMessage(*window), "Connected");
}

INSTANTIATE_TEST_SUITE_P(Cases, ManagerServiceGoneWhilePolling,
                         ::testing::Values(PollCase{"IdleStopped", false, false},
                                           PollCase{"IdleRestarted", false, true},
                                           PollCase{"TransferStopped", true, false},
                                           PollCase{"TransferRestarted", true, true}),
                         [](const ::testing::TestParamInfo<PollCase>& info) {
                             return info.param.name;
                         });
