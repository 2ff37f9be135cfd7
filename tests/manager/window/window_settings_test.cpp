// Settings in the user's registry, hiding to the tray, geometry and language.
#include <boost/filesystem/operations.hpp>

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QToolBar>

#include "window_test_support.h"

namespace {

// Section header that every writeHkcu call below puts before its values, so each value is written
// under the application's own registry key.
const char* const KEY = "[SOFTWARE\\Brannoc Games\\Tallyrook]\n";

// A plain substring search on the exported registry text, so a test can check that a value line is
// there without parsing the file.
bool Has(const std::string& text, const std::string& fragment)
{
    return text.find(fragment) != std::string::npos;
}

} // namespace

// With CloseToTray on, closing only hides the window and shows a notice. Ticking that notice's box
// writes HideCloseToTrayNotification at once. No Geometry value may appear, because geometry is
// written only on a real quit.
TEST(ManagerWindowSettings, CloseToTrayNoticeWritesItsCheckBoxAtOnce)
{
    Watchdog watchdog(30);
    WindowTestEnvironment environment;
    environment.writeHkcu(std::string(KEY) + "CloseToTray=REG_DWORD:1\n");
    auto window = MakeTestWindow();
    ModalAnswerer answerer;

    answerer.tickAndAcceptNextBox();
    window->close();
    ASSERT_EQ(answerer.texts().size(), 1);
    EXPECT_TRUE(answerer.texts()[0].contains("<b>Quit</b>"));
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(Has(environment.hkcuText(), "HideCloseToTrayNotification=REG_DWORD:1"));
    EXPECT_FALSE(Has(environment.hkcuText(), "Geometry="));

    // After show, a second close finds the notice turned off, so the answerer still holds just the
    // one text.
    window->show();
    window->close(); // no notice any more
    EXPECT_EQ(answerer.texts().size(), 1);
    EXPECT_FALSE(window->isVisible());
}

TEST(ManagerWindowSettings, GeometryIsWrittenOnQuitAndRestored)
{
    Watchdog watchdog(30);
    WindowTestEnvironment environment;
    {
        // The inner scope destroys this window after shutDownApplication, so the second window
        // below starts fresh and must read 640x420 at 70,50 back from the saved Geometry value.
        auto window = MakeTestWindow();
        window->resize(640, 420);
        window->move(70, 50);
        // The move has to settle before pos() is compared with it.
        PumpEvents(50);
        ASSERT_EQ(window->pos(), QPoint(70, 50));
        QMetaObject::invokeMethod(window.get(), "shutDownApplication");
    }
    ASSERT_TRUE(Has(environment.hkcuText(), "Geometry=REG_BINARY:"));
    auto window = MakeTestWindow();
    EXPECT_EQ(window->size(), QSize(640, 420));
    EXPECT_EQ(window->pos(), QPoint(70, 50));
}

// Every start opens the window where the last one closed it, frame included: saved and
// restored again and again, it does not move.
TEST(ManagerWindowSettings, GeometryRestoredTwiceStaysInPlace)
{
    Watchdog watchdog(30);
    WindowTestEnvironment environment;
    // pos() includes the window frame, while geometry() is the client area. Recording both and
    // checking them on two later starts catches a frame offset that would add up on each save and
    // restore.
    QPoint framePosition;
    QRect clientGeometry;
    {
        auto window = MakeTestWindow();
        window->setGeometry(120, 90, 600, 400);
        ASSERT_TRUE(WaitUntil([&] { return window->geometry() == QRect(120, 90, 600, 400); }));
        framePosition = window->pos();
        clientGeometry = window->geometry();
        QMetaObject::invokeMethod(window.get(), "shutDownApplication");
    }
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        auto window = MakeTestWindow();
        PumpEvents(50);
        EXPECT_EQ(window->pos(), framePosition);
        EXPECT_EQ(window->geometry(), clientGeometry);
        QMetaObject::invokeMethod(window.get(), "shutDownApplication");
    }
}

// closeToTray chooses the registry setting; noticeShown and geometrySaved are the outcomes Escape
// must produce, the same as the close button's.
struct EscapeCase
{
    bool closeToTray;
    bool noticeShown;   // the close-to-tray notice
    bool geometrySaved; // the quit path
};

class ManagerWindowEscape : public ::testing::TestWithParam<EscapeCase>
{
};

TEST_P(ManagerWindowEscape, EscapeDoesWhatTheCloseButtonDoes)
{
    Watchdog watchdog(30);
    WindowTestEnvironment environment;
    if (GetParam().closeToTray)
        environment.writeHkcu(std::string(KEY) + "CloseToTray=REG_DWORD:1\n");
    auto window = MakeTestWindow();
    ModalAnswerer answerer;
    // An answer is queued only when a notice is expected; any other box is counted and fails the
    // size check below.
    if (GetParam().noticeShown)
        answerer.pressOnNextBox(QMessageBox::Ok);

    // sendEvent delivers Escape synchronously, so the checks can follow without pumping events.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &escape);

    EXPECT_FALSE(window->isVisible());
    ASSERT_EQ(answerer.texts().size(), GetParam().noticeShown ? 1 : 0);
    if (GetParam().noticeShown) {
        EXPECT_TRUE(answerer.texts()[0].contains("<b>Quit</b>"));
    }
    EXPECT_EQ(Has(environment.hkcuText(), "Geometry=REG_BINARY:"), GetParam().geometrySaved);
}

INSTANTIATE_TEST_SUITE_P(CloseToTray, ManagerWindowEscape,
                         ::testing::Values(EscapeCase{true, true, false},
                                           EscapeCase{false, false, true}));

TEST(ManagerWindowSettings, AcceptedSettingsAreWrittenAndApplied)
{
    Watchdog watchdog(30);
    WindowTestEnvironment environment;
    environment.writeHkcu(std::string(KEY) + "HideCloseToTrayNotification=REG_DWORD:1\n");
    // The dialogs read this shared state when entry 13 opens the settings dialog, so fields set
    // after the window is made are still used. resetIgnoredOptions should turn the preset
    // HideCloseToTrayNotification=1 back to 0.
    auto state = std::make_shared<RecordingDialogs::State>();
    auto window = MakeTestWindow(state);
    state->acceptSettings = true;
    state->settings.CloseToTray = true;
    state->settings.DisplayIconStrings = true;
    state->settings.Language = "en_GB";
    state->resetIgnoredOptions = true;

    ToolBarEntry(*window, 13)->trigger();

    const std::string text = environment.hkcuText();
    EXPECT_TRUE(Has(text, "CloseToTray=REG_DWORD:1"));
    EXPECT_TRUE(Has(text, "DisplayIconStrings=REG_DWORD:1"));
    EXPECT_TRUE(Has(text, "Language=REG_SZ:en_GB"));
    EXPECT_TRUE(Has(text, "HideCloseToTrayNotification=REG_DWORD:0"));
    // DisplayIconStrings takes effect immediately: the toolbar switches to text under the icons.
    EXPECT_EQ(window->findChild<QToolBar*>("toolBar")->toolButtonStyle(),
              Qt::ToolButtonTextUnderIcon);
}

TEST(ManagerWindowSettings, GermanTranslationIsAppliedAfterTheLanguageChange)
{
    Watchdog watchdog(30);
    WindowTestEnvironment environment;
    // Language=de only takes effect when the German catalogue sits in the environment's languages
    // folder, so it is copied in from the build tree first.
    boost::filesystem::create_directories(environment.root() / "languages");
    boost::filesystem::copy_file(boost::filesystem::path(HV_BINARY_DIR) / "languages" /
                                     "Tallyrook_de.qm",
                                 environment.root() / "languages" / "Tallyrook_de.qm");
    environment.writeHkcu(std::string(KEY) + "Language=REG_SZ:de\n");
    auto window = MakeTestWindow();
    // The German status text shows that the translation has loaded; the assertion on it comes
    // later.
    WaitUntil([&] { return StatusMessage(*window) == "Getrennt"; });

    EXPECT_EQ(ToolBarEntry(*window, 0)->text(), "Verbinden");
    EXPECT_EQ(ToolBarEntry(*window, 17)->toolTip(), "Anwendung beenden");
    EXPECT_EQ(StatusMessage(*window), "Getrennt");
    EXPECT_TRUE(window->windowTitle().startsWith("Tallyrook (Version "));
    // The first window is destroyed and its events drained before a second window starts with the
    // new language value.
    window.reset();
    PumpEvents(50);

    // A language without its file in "languages" stays English.
    environment.writeHkcu(std::string(KEY) + "Language=REG_SZ:fr\n");
    auto english = MakeTestWindow();
    PumpEvents(100);
    EXPECT_EQ(ToolBarEntry(*english, 0)->text(), "Connect");
    EXPECT_EQ(StatusMessage(*english), "Disconnected");
}
