// The settings dialog (its form, language list, OK and Cancel) and the help dialog.
#include <fstream>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTranslator>

#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include "dialogs_test_support.h"
#include "manager/applicationfiles.h"
#include "manager/dialogs/helpdialog.h"
#include "manager/dialogs/packageinformationdialog.h"
#include "manager/dialogs/serverconfigurationwindow.h"
#include "manager/dialogs/settingsdialog.h"
#include "manager/dialogs/uploadpackagewindow.h"
#include "manager/windowdialogs.h"
#include "manager/windowregistry.h"

namespace {

// Only the file's name matters to the language list in these tests, so a two-byte file does.
void AddTranslationFile(const DialogTestEnvironment& environment, const std::string& name)
{
    boost::filesystem::create_directories(environment.workFolder() / "languages");
    std::ofstream((environment.workFolder() / "languages" / name).string()) << "qm";
}

// The arguments fill, in order, close to tray, tool bar labels, hidden tray notice and the
// language code.
WindowSettings Settings(bool closeToTray, bool labels, bool hideNotice, std::string language)
{
    WindowSettings settings;
    settings.CloseToTray = closeToTray;
    settings.DisplayIconStrings = labels;
    settings.HideCloseToTrayNotification = hideNotice;
    settings.Language = std::move(language);
    return settings;
}

// Pairs of the shown language name and its item data, the code that is returned; the system
// default has an empty code.
std::vector<std::pair<QString, QString>> LanguageEntries(QComboBox* combo)
{
    std::vector<std::pair<QString, QString>> entries;
    for (int i = 0; i < combo->count(); ++i)
        entries.emplace_back(combo->itemText(i), combo->itemData(i).toString());
    return entries;
}

} // namespace

TEST(SettingsDialog, LanguageListFromTheTranslationFiles)
{
    DialogTestEnvironment environment;
    SettingsDialog dialog(nullptr);
    dialog.setWindowSettings(Settings(false, false, false, "de"));
    dialog.show();
    auto* combo = Child<QComboBox>(dialog, "cmboLanguage");
    using Entries = std::vector<std::pair<QString, QString>>;
    // With no translation files only "System default" is listed, and the stored "de" falls back to
    // it.
    EXPECT_EQ(LanguageEntries(combo), (Entries{{"System default", ""}}));
    EXPECT_EQ(combo->currentIndex(), 0);
    dialog.hide();

    AddTranslationFile(environment, "Tallyrook_pt_BR.qm");
    AddTranslationFile(environment, "Tallyrook_de.qm");
    AddTranslationFile(environment, "qt_fr.qm");
    // Showing again rebuilds the list from the folder: "qt_fr.qm" lacks the application's prefix
    // and is skipped, the region code "pt_BR" is kept as the data, and the stored "de" now selects
    // row 1.
    dialog.show();
    EXPECT_EQ(LanguageEntries(combo),
              (Entries{{"System default", ""}, {"German", "de"}, {"Portuguese", "pt_BR"}}));
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(dialog.windowTitle(), "Settings");
    // The size the form was drawn at, grown where the texts need more.
    EXPECT_GE(dialog.width(), 264);
    EXPECT_GE(dialog.height(), 182);
}

TEST(SettingsDialog, OkReturnsTheFormAndKeepsTheHiddenNoticeFlag)
{
    DialogTestEnvironment environment;
    QWidget window;
    std::unique_ptr<IWindowDialogs> dialogs = CreateWindowDialogs();
    ModalScript script;
    QWidget* shown = nullptr;
    // Checks the form as it was filled from the settings passed in, then turns on labels and the
    // reset option before pressing OK.
    script.then([&shown](QWidget* modal) {
        shown = modal;
        // A stored language without a translation file shows the system default.
        EXPECT_EQ(Child<QComboBox>(*modal, "cmboLanguage")->currentIndex(), 0);
        EXPECT_TRUE(Child<QCheckBox>(*modal, "chkQuitToTray")->isChecked());
        EXPECT_FALSE(Child<QCheckBox>(*modal, "chkToolBarLabels")->isChecked());
        Child<QCheckBox>(*modal, "chkToolBarLabels")->setChecked(true);
        Child<QCheckBox>(*modal, "chkResetIgnoredOptions")->setChecked(true);
        PressLater(Child<QPushButton>(*modal, "pbOK"));
        return true;
    });
    WindowSettings settings = Settings(true, false, true, "fr");
    bool reset = false;
    // Traced: labels become true, the reset flag follows its check box, the language becomes ""
    // from the system-default row, and HideCloseToTrayNotification stays as it was passed in.
    ASSERT_TRUE(dialogs->RunSettingsDialog(&window, settings, reset));
    EXPECT_TRUE(reset);
    EXPECT_TRUE(settings.CloseToTray);
    EXPECT_TRUE(settings.DisplayIconStrings);
    EXPECT_TRUE(settings.HideCloseToTrayNotification);
    EXPECT_EQ(settings.Language, "");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->parentWidget(), &window);
    EXPECT_FALSE(shown->windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(script.boxes().empty());
}

TEST(SettingsDialog, CancelAsksOnlyWithChanges)
{
    DialogTestEnvironment environment;
    AddTranslationFile(environment, "Tallyrook_de.qm");
    QWidget window;
    std::unique_ptr<IWindowDialogs> dialogs = CreateWindowDialogs();
    ModalScript script;
    const WindowSettings start = Settings(false, true, false, "de");
    WindowSettings settings = start;
    bool reset = false;

    // Without changes: no question.
    script.then([](QWidget* modal) {
        PressLater(Child<QPushButton>(*modal, "pbCancel"));
        return true;
    });
    EXPECT_FALSE(dialogs->RunSettingsDialog(&window, settings, reset));
    EXPECT_TRUE(script.boxes().empty());

    // A changed language asks; No keeps the dialog open with the edit, Yes discards it.
    QDialog* dialog = nullptr;
    // Switching the language from "de" to the system default makes Cancel ask.
    script.then([&dialog](QWidget* modal) {
        dialog = qobject_cast<QDialog*>(modal);
        Child<QComboBox>(*modal, "cmboLanguage")->setCurrentIndex(0);
        PressLater(Child<QPushButton>(*modal, "pbCancel"));
        return true;
    });
    script.pressOnBox(QMessageBox::No);
    // This handler declines message boxes so that the queued answers take them; it then finds the
    // dialog still open with the edit and presses Cancel again, which the Yes answer lets close.
    script.then([](QWidget* modal) {
        if (qobject_cast<QMessageBox*>(modal) != nullptr)
            return false;
        EXPECT_TRUE(modal->isVisible());
        EXPECT_EQ(Child<QComboBox>(*modal, "cmboLanguage")->currentIndex(), 0);
        PressLater(Child<QPushButton>(*modal, "pbCancel"));
        return true;
    });
    script.pressOnBox(QMessageBox::Yes);
    EXPECT_FALSE(dialogs->RunSettingsDialog(&window, settings, reset));
    EXPECT_EQ(script.boxes(),
              QStringList({"Unsaved changes: Unsaved changes exist! Do you want to discard "
                           "them?\n\nIf not, press 'No' and then 'Apply' to submit them before "
                           "continuing!",
                           "Unsaved changes: Unsaved changes exist! Do you want to discard "
                           "them?\n\nIf not, press 'No' and then 'Apply' to submit them before "
                           "continuing!"}));
    // The cancelled edit never reaches the caller's settings.
    EXPECT_EQ(settings.Language, "de");

    // The next show starts from the window's settings again, not from the cancelled edit.
    script.then([dialog](QWidget* modal) {
        EXPECT_EQ(modal, dialog);
        EXPECT_EQ(Child<QComboBox>(*modal, "cmboLanguage")->currentIndex(), 1);
        EXPECT_TRUE(Child<QCheckBox>(*modal, "chkToolBarLabels")->isChecked());
        PressLater(Child<QPushButton>(*modal, "pbCancel"));
        return true;
    });
    EXPECT_FALSE(dialogs->RunSettingsDialog(&window, settings, reset));
    EXPECT_EQ(script.pending(), 0);
}

TEST(HelpDialog, ShowsTheShippedManualInTheUsersLanguage)
{
    DialogTestEnvironment environment;
    // The current default locale is kept so that it can be restored at the end.
    const QLocale previous;
    const struct
    {
        const char* locale;
        const char* heading;
        const char* title;
    } cases[] = {{"en_GB", "The main window", "Help"},
                 {"C", "The main window", "Help"},
                 {"de_DE", "Das Hauptfenster", "Hilfe"},
                 {"de", "Das Hauptfenster", "Hilfe"}};
    // Each German case installs the translator only while the dialog is built; it is removed
    // before the checks, so the heading and the title must have been set at construction.
    QTranslator german;
    ASSERT_TRUE(german.load(HV_BINARY_DIR "/languages/Tallyrook_de.qm"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        QLocale::setDefault(QLocale(c.locale));
        if (QLocale(c.locale).language() == QLocale::German)
            QCoreApplication::installTranslator(&german);
        HelpDialog help(nullptr);
        QCoreApplication::removeTranslator(&german);
        auto* browser = help.findChild<QTextBrowser*>();
        ASSERT_NE(browser, nullptr);
        EXPECT_TRUE(browser->toPlainText().contains(c.heading));
        EXPECT_TRUE(browser->toPlainText().contains("Tallyrook"));
        EXPECT_EQ(help.windowTitle(), c.title);
        EXPECT_EQ(help.size(), QSize(800, 800));
    }
    // A language switch while the dialog exists shows the page of the new language.
    QLocale::setDefault(QLocale("en"));
    HelpDialog help(nullptr);
    QLocale::setDefault(QLocale("de"));
    QCoreApplication::installTranslator(&german);
    PumpEvents(50);
    EXPECT_TRUE(help.findChild<QTextBrowser*>()->toPlainText().contains("Das Hauptfenster"));
    EXPECT_EQ(help.windowTitle(), "Hilfe");
    QCoreApplication::removeTranslator(&german);
    QLocale::setDefault(previous);
}

TEST(HelpDialog, PageBesideTheWorkingFolderComesFirst)
{
    DialogTestEnvironment environment;
    // A page in the environment's root is used instead of the shipped manual.
    std::ofstream((environment.root() / "readme.html").string())
        << "<html><body><h1>Gr\xc3\xbc\xc3\x9f"
           "e</h1><a href=\"https://example.org\">link</a></body></html>";
    QWidget window;
    std::unique_ptr<IWindowDialogs> dialogs = CreateWindowDialogs();
    dialogs->ShowHelp(&window);
    auto* help = window.findChild<HelpDialog*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    // Help is shown without being modal, and its links open outside the dialog.
    EXPECT_FALSE(help->isModal());
    auto* browser = help->findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->openExternalLinks());
    EXPECT_EQ(browser->toPlainText(), QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                                                        "e\nlink"));
    help->hide();
    // A second call shows the same dialog again rather than building another.
    dialogs->ShowHelp(&window);
    EXPECT_EQ(window.findChildren<HelpDialog*>().size(), 1);
    EXPECT_TRUE(help->isVisible());
}

TEST(DialogTranslations, GermanTextsOfFormsAndCode)
{
    QTranslator german;
    ASSERT_TRUE(german.load(HV_BINARY_DIR "/languages/Tallyrook_de.qm"));
    // All five dialogs are built while the translator is installed and checked after it is
    // removed, so their texts were translated at construction.
    QCoreApplication::installTranslator(&german);
    SettingsDialog settings(nullptr);
    HelpDialog help(nullptr);
    PackageInformationDialog information(PackageDownload::ClientPackageInformation(), nullptr);
    UploadPackageWindow upload(WINDOW_SETTINGS_KEY);
    ServerConfigurationWindow servers(nullptr);
    QCoreApplication::removeTranslator(&german);
    EXPECT_EQ(upload.windowTitle(), "Kartenpaket hochladen");
    EXPECT_EQ(Child<QComboBox>(upload, "cmboProtocol")->itemText(0), "Unbekannt");
    EXPECT_EQ(servers.windowTitle(), "Serverkonfiguration");
    EXPECT_EQ(Child<QPushButton>(servers, "pbNew")->toolTip(),
              "Eine neue Serverkonfiguration anlegen");
    EXPECT_EQ(settings.windowTitle(), "Einstellungen");
    EXPECT_EQ(Child<QPushButton>(settings, "pbCancel")->text(), "Abbrechen");
    EXPECT_EQ(help.windowTitle(), "Hilfe");
    EXPECT_EQ(information.findChild<QPushButton*>()->text(), QString::fromUtf8("Schlie\xc3\x9f"
                                                                               "en"));
}

// Every dialog, opened once in English and once in German (with the toolkit's own German
// texts): no button, check box or label is narrower than its text.
TEST(DialogTranslations, EveryDialogFitsItsTexts)
{
    DialogTestEnvironment environment;
    // The file makes German appear in the settings dialog's language list in both passes.
    AddTranslationFile(environment, "Tallyrook_de.qm");
    QTranslator german;
    QTranslator toolkit;
    ASSERT_TRUE(german.load(HV_BINARY_DIR "/languages/Tallyrook_de.qm"));
    // The toolkit's German texts are loaded too, so standard buttons are measured in German as
    // well.
    ASSERT_TRUE(LoadTranslation(toolkit, "qt_de.qm", ToolkitTranslationFolders()));
    for (const bool inGerman : {false, true}) {
        SCOPED_TRACE(inGerman ? "German" : "English");
        if (inGerman) {
            QCoreApplication::installTranslator(&german);
            QCoreApplication::installTranslator(&toolkit);
        }
        SettingsDialog settings(nullptr);
        HelpDialog help(nullptr);
        PackageDownload::ClientPackageInformation info;
        info.m_BasePackage.m_Status = PackageDownload::PackageStatus::Available;
        PackageInformationDialog information(info, nullptr);
        UploadPackageWindow upload(WINDOW_SETTINGS_KEY);
        ServerConfigurationWindow servers(nullptr);
        for (QDialog* dialog :
             std::initializer_list<QDialog*>{&settings, &help, &information, &upload, &servers}) {
            dialog->show();
            PumpEvents(20);
            SCOPED_TRACE(dialog->windowTitle().toStdString());
            for (QWidget* widget : dialog->findChildren<QWidget*>()) {
                auto* label = qobject_cast<QLabel*>(widget);
                // Only buttons and labels that do not wrap are checked; a wrapping label may be
                // narrower than its one-line size hint, and hidden widgets are skipped.
                const bool text = qobject_cast<QAbstractButton*>(widget) != nullptr ||
                                  (label != nullptr && !label->wordWrap());
                if (text && widget->isVisible()) {
                    EXPECT_GE(widget->width(), widget->sizeHint().width())
                        << widget->objectName().toStdString();
                }
            }
            dialog->hide();
        }
        // In the English pass the translators were never installed, and removing them then has no
        // effect.
        QCoreApplication::removeTranslator(&german);
        QCoreApplication::removeTranslator(&toolkit);
    }
}
