// The widget tests run with one QApplication for the whole program, on the offscreen
// platform unless QT_QPA_PLATFORM names another (an X display under Xvfb).
#include <QApplication>

#include <gtest/gtest.h>

#include "platform/platform_init.h"

// The offscreen platform keeps its screen objects until the process ends.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n";
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    PlatformInit();
    Q_INIT_RESOURCE(images);
    QApplication application(argc, argv);
    // As in the application: closing a window must not post a quit that would end the
    // next dialog's loop at once.
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
