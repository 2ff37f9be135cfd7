// While a request waits for the service's first answer about its package, the status bar says
// what it waits for.
#include <boost/uuid/uuid_io.hpp>

#include "fake_service.h"
#include "window_test_support.h"

TEST(ManagerWaiting, TheStatusBarSaysWhatARequestWaitsFor)
{
    Watchdog watchdog(60);
    ConnectedWindow c;
    Window& window = *c.window;
    const QString download = QString::fromStdString(boost::uuids::to_string(MakeUid(7)));
    QMetaObject::invokeMethod(&window, "downloadPackage", Q_ARG(boost::uuids::uuid, MakeUid(7)));
    // This is checked right after invokeMethod with no event pumping. With the window in this
    // thread, the default connection calls the slot directly, so the text must be set during the
    // call.
    EXPECT_EQ(StatusMessage(window),
              "Waiting for the service to start the download of " + download + "...");
    ASSERT_TRUE(c.service.WaitForRequest(2));
    PumpEvents(50);
    // Neither the service receiving the request nor pumped events clears the waiting text. Only
    // the first progress report for that package brings back "Connected".
    EXPECT_TRUE(StatusMessage(window).startsWith("Waiting for the service to start"));
    ASSERT_TRUE(c.service.SendDownloadProgress(MakeUid(7), 1, 0.0f, "Alps", 2048));
    EXPECT_TRUE(WaitUntil([&] { return StatusMessage(window) == "Connected"; }));

    const QString asked = QString::fromStdString(boost::uuids::to_string(MakeUid(8)));
    ModalAnswerer answerer;
    // The UID that queryPackage asks for is supplied through the answerer. The status line must
    // then quote that same UID.
    answerer.enterTextInNextInput(asked);
    QMetaObject::invokeMethod(&window, "queryPackage");
    EXPECT_EQ(StatusMessage(window),
              "Waiting for the service's answer about the package " + asked + "...");
    ASSERT_TRUE(c.service.WaitForRequest(1));
    ASSERT_TRUE(c.service.SendPackageInformation(MakeUid(8), "Dunes"));
    EXPECT_TRUE(WaitUntil([&] { return StatusMessage(window) == "Connected"; }));
}
