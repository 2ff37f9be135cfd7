// The user interface in German and English: the toolkit's own texts (message-box buttons) are
// German too, and the toolbar shows every entry with its label.
#include <boost/filesystem/operations.hpp>

#include <QAbstractButton>
#include <QAction>
#include <QMessageBox>
#include <QToolBar>
#include <QToolButton>

#include "fake_service.h"
#include "window_test_support.h"

namespace {

const char* const KEY = "[SOFTWARE\\Brannoc Games\\Tallyrook]\n";
constexpr int STATE = 4;

void InstallGermanFiles(const WindowTestEnvironment& environment)
{
    boost::filesystem::create_directories(environment.root() / "languages");
    boost::filesystem::copy_file(boost::filesystem::path(HV_BINARY_DIR) / "languages" /
                                     "Tallyrook_de.qm",
                                 environment.root() / "languages" / "Tallyrook_de.qm");
}

} // namespace

TEST(ManagerWindowLanguage, GermanMessageBoxButtonsComeFromTheToolkitsCatalogue)
{
    Watchdog watchdog(30);
    WindowTestEnvironment environment;
    InstallGermanFiles(environment);
    // No "translations" folder in the working folder: the system's catalogue is used.
    environment.writeHkcu(std::string(KEY) + "Language=REG_SZ:de\n");
    auto window = MakeTestWindow();
    ASSERT_TRUE(WaitUntil([&] { return StatusMessage(*window) == "Getrennt"; }));

    {
        QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box.button(QMessageBox::Yes)->text(), "&Ja");
        EXPECT_EQ(box.button(QMessageBox::No)->text(), "&Nein");
    }
    window.reset();
    PumpEvents(50);

    environment.writeHkcu(std::string(KEY) + "Language=REG_SZ:en\n");
    auto english = MakeTestWindow();
    PumpEvents(100);
    QMessageBox englishBox(QMessageBox::Question, "t", "x", QMessageBox::Yes);
    EXPECT_EQ(englishBox.button(QMessageBox::Yes)->text(), "&Yes");
}

TEST(ManagerWindowLanguage, ToolbarShowsEveryLabelledEntry)
{
    for (const char* language : {"de", "en"}) {
        SCOPED_TRACE(language);
        Watchdog watchdog(30);
        WindowTestEnvironment environment;
        InstallGermanFiles(environment);
        environment.writeHkcu(std::string(KEY) +
                              "DisplayIconStrings=REG_DWORD:1\nLanguage=REG_SZ:" + language + "\n");
        auto window = MakeTestWindow();
        PumpEvents(200);
        auto* toolBar = window->findChild<QToolBar*>("toolBar");
        ASSERT_NE(toolBar, nullptr);
        EXPECT_EQ(toolBar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        for (QAction* action : toolBar->actions()) {
            if (action->isSeparator() || action->text().isEmpty())
                continue;
            QWidget* button = toolBar->widgetForAction(action);
            ASSERT_NE(button, nullptr) << action->text().toStdString();
            EXPECT_TRUE(button->isVisible()) << action->text().toStdString();
        }
        auto* extension = toolBar->findChild<QToolButton*>("qt_toolbar_ext_button");
        EXPECT_TRUE(extension == nullptr || !extension->isVisible());
        EXPECT_GE(window->width(), toolBar->sizeHint().width());
    }
}

// A transfer the window no longer hears of once the service is gone reads "Unterbrochen".
TEST(ManagerWindowLanguage, GermanTableShowsInterruptedTransfers)
{
    Watchdog watchdog(30);
    WindowTestEnvironment environment;
    InstallGermanFiles(environment);
    environment.writeHkcu(std::string(KEY) + "Language=REG_SZ:de\n");
    auto service = std::make_unique<FakeService>();
    auto window = MakeTestWindow();
    // The window reads "Verbunden" once its requests are sent; the fake learns the window's
    // reply queue only when it has read one of them.
    ASSERT_TRUE(service->WaitForRequest(14));
    ASSERT_TRUE(WaitUntil([&] { return StatusMessage(*window) == "Verbunden"; }));
    ASSERT_TRUE(service->SendDownloadProgress(MakeUid(1), 3, 40.0f, "Alps", 2048));
    ASSERT_TRUE(WaitUntil([&] { return CellText(*window, 0, STATE) == "Download läuft"; }));

    service.reset();
    QMetaObject::invokeMethod(window.get(), "timerFunction");
    ASSERT_TRUE(WaitUntil([&] { return StatusMessage(*window) == "Getrennt"; }, 10000));
    EXPECT_EQ(CellText(*window, 0, STATE).toStdString(), "Unterbrochen");
}
