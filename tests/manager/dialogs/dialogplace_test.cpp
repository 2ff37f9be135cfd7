// The dialogs used again open where they opened first under a window manager that hands a
// hidden window back a frame's size lower (manager_dialogs_under_window_manager runs these
// tests so, with HV_WINDOW_MANAGER set).
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QRect>

#include <gtest/gtest.h>

#include "dialogs_test_support.h"
#include "manager/windowdialogs.h"
#include "manager/windowsettings.h"

namespace {

struct PlaceCase
{
    const char* name;
    std::function<void(IWindowDialogs&, QWidget&)> open;
};

void PrintTo(const PlaceCase& c, std::ostream* os)
{
    *os << c.name;
}

class DialogPlace : public ::testing::TestWithParam<PlaceCase>
{
};

// Waits until the window manager has framed the dialog and it stays in place.
QRect SettledGeometry(QWidget& dialog)
{
    QElapsedTimer clock;
    clock.start();
    QRect last;
    while (clock.elapsed() < 10000) {
        PumpEvents(200);
        const bool framed = dialog.frameGeometry().topLeft() != dialog.geometry().topLeft();
        if (framed && dialog.geometry() == last)
            break;
        last = dialog.geometry();
    }
    return dialog.geometry();
}

} // namespace

TEST_P(DialogPlace, OpensAgainWhereItOpenedFirst)
{
    // The offscreen platform places frames of its own making (CTest runs these tests only
    // under the window manager).
    if (qEnvironmentVariableIsEmpty("HV_WINDOW_MANAGER"))
        GTEST_SKIP() << "needs a window manager (HV_WINDOW_MANAGER)";
    DialogTestEnvironment environment;
    // A window in the middle of the screen: the dialogs centred over it fit on the screen with
    // their frames (a window manager would push a frame off the screen back onto it).
    QWidget window;
    window.setGeometry(100, 40, 600, 400);
    window.show();
    std::unique_ptr<IWindowDialogs> dialogs = CreateWindowDialogs();
    std::vector<QRect> places;
    ModalScript script;
    for (int opening = 0; opening < 3; ++opening) {
        script.then([&places](QWidget* modal) {
            places.push_back(SettledGeometry(*modal));
            modal->close();
            return true;
        });
        GetParam().open(*dialogs, window);
    }
    ASSERT_EQ(places.size(), 3u);
    for (std::size_t opening = 1; opening < places.size(); ++opening) {
        const auto text = [](const QRect& r) {
            return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                   std::to_string(r.width()) + "x" + std::to_string(r.height());
        };
        SCOPED_TRACE("opening " + std::to_string(opening) + " at " + text(places[opening]) +
                     ", first at " + text(places[0]));
        EXPECT_LE(std::abs(places[opening].x() - places[0].x()), 1);
        EXPECT_LE(std::abs(places[opening].y() - places[0].y()), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogPlace,
                         ::testing::Values(PlaceCase{"Settings",
                                                     [](IWindowDialogs& dialogs, QWidget& window) {
                                                         WindowSettings settings;
                                                         bool reset = false;
                                                         dialogs.RunSettingsDialog(&window,
                                                                                   settings, reset);
                                                     }},
                                           PlaceCase{"Upload",
                                                     [](IWindowDialogs& dialogs, QWidget& window) {
                                                         UploadConfiguration::ServerInfo info;
                                                         dialogs.RunUploadWindow(&window, info);
                                                     }}),
                         [](const ::testing::TestParamInfo<PlaceCase>& info) {
                             return info.param.name;
                         });
