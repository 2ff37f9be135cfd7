// The desktop side of the main window: actions, toolbar, tray icon, hiding to the tray,
// settings, language and geometry.
#include <optional>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputMethod>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QSizePolicy>
#include <QStandardItemModel>
#include <QTableView>
#include <QToolBar>

#include "manager/applicationfiles.h"
#include "manager/savedgeometry.h"
#include "manager/versionstring.h"
#include "manager/window.h"
#include "manager/windowdialogs.h"
#include "manager/windowregistry.h"

namespace {

// Toolbar entries that carry a text (and a tooltip where they have one), by index.
struct ToolBarEntry
{
    // Position of the entry in m_ToolBar->actions(). This counts separators and the spacer widget
    // too, so it follows the order in which createToolBar adds items.
    int index;
    const char* text;
    // A null pointer means retranslate sets no tooltip for that entry.
    const char* toolTip;
};

// QT_TRANSLATE_NOOP only marks these strings for extraction under the context "Window", so
// tr(entry.text) in retranslate can translate them at run time. The missing indices 1, 5, 9, 12,
// 15 and 16 are the separators and the spacer. Inserting a toolbar item shifts every later index,
// here and in createToolBar.
const ToolBarEntry TOOLBAR_TEXTS[] = {
    {0, QT_TRANSLATE_NOOP("Window", "Connect"), nullptr},
    {2, QT_TRANSLATE_NOOP("Window", "Query"), QT_TRANSLATE_NOOP("Window", "Query package")},
    {3, QT_TRANSLATE_NOOP("Window", "Download"),
     QT_TRANSLATE_NOOP("Window", "Add package download")},
    {4, QT_TRANSLATE_NOOP("Window", "Upload"), QT_TRANSLATE_NOOP("Window", "Add package upload")},
    {6, QT_TRANSLATE_NOOP("Window", "Refresh"),
     QT_TRANSLATE_NOOP("Window", "Refresh map package folder")},
    {7, QT_TRANSLATE_NOOP("Window", "Refresh server"),
     QT_TRANSLATE_NOOP("Window", "Refresh server configuration")},
    {8, QT_TRANSLATE_NOOP("Window", "Edit servers"),
     QT_TRANSLATE_NOOP("Window", "Edit server configuration")},
    {10, QT_TRANSLATE_NOOP("Window", "Pause"), QT_TRANSLATE_NOOP("Window", "Pause all transfers")},
    {11, QT_TRANSLATE_NOOP("Window", "Resume"),
     QT_TRANSLATE_NOOP("Window", "Resume all transfers")},
    {13, QT_TRANSLATE_NOOP("Window", "Settings"), nullptr},
    {14, QT_TRANSLATE_NOOP("Window", "About"), nullptr},
    {17, QT_TRANSLATE_NOOP("Window", "Quit"), QT_TRANSLATE_NOOP("Window", "Quit application")},
};

// The window is kept at least as wide as every toolbar entry with its text, so that none
// hides behind the toolbar's extension button.
void FitToolBarToTexts(QToolBar* toolBar)
{
    // The size hint depends on both the button style and the current texts, so this runs at the
    // end of both retranslate and setToolButtonStyle.
    toolBar->setMinimumWidth(toolBar->sizeHint().width());
}

} // namespace

void Window::readSettings()
{
    // The methods below read their options from m_Settings, so this has to run before
    // startLanguage and before any close event.
    m_Settings = ReadWindowSettings();
}

void Window::startLanguage()
{
    // An empty Language setting means the input method's locale is followed, for example de_DE.
    QString locale = QString::fromUtf8(m_Settings.Language.c_str());
    if (locale.isEmpty())
        locale = QGuiApplication::inputMethod()->locale().name();
    // switchLanguage does nothing when the locale matches the one already loaded.
    switchLanguage(locale);
}

void Window::createActions()
{
    // Every action is parented to the window and so is deleted with it. All are created with empty
    // text, which retranslate fills in; the tray menu and retranslate therefore need this to run
    // first.
    m_RestoreAction = new QAction(this);
    connect(m_RestoreAction, &QAction::triggered, this, &Window::restoreWidget);
    m_ConnectAction = new QAction(this);
    connect(m_ConnectAction, &QAction::triggered, this, &Window::connectToServiceSlot);
    m_RefreshAction = new QAction(this);
    connect(m_RefreshAction, &QAction::triggered, this, &Window::refreshPackages);
    m_ReloadAction = new QAction(this);
    connect(m_ReloadAction, &QAction::triggered, this, &Window::refreshServerConfiguration);
    m_QuitAction = new QAction(this);
    connect(m_QuitAction, &QAction::triggered, this, &Window::shutDownApplication);
    m_PauseTransferAction = new QAction(QIcon(":/images/Pause.png"), QString(), this);
    connect(m_PauseTransferAction, &QAction::triggered, this, &Window::pauseTransfer);
    m_ResumeTransferAction = new QAction(QIcon(":/images/Resume.png"), QString(), this);
    connect(m_ResumeTransferAction, &QAction::triggered, this, &Window::resumeTransfer);
    m_CancelTransferAction = new QAction(QIcon(":/images/Cancel.png"), QString(), this);
    connect(m_CancelTransferAction, &QAction::triggered, this, &Window::cancelTransfer);
    // There is no Delete image: the action shows no icon.
    m_DeleteTransferAction = new QAction(QIcon(":/images/Delete.png"), QString(), this);
    connect(m_DeleteTransferAction, &QAction::triggered, this, &Window::deleteTransfer);
}

void Window::createTrayIcon()
{
    m_TrayMenu = new QMenu(this);
    // These two disabled entries only show the program name and its version.
    m_TrayMenu->addAction("Tallyrook")->setEnabled(false);
    m_TrayMenu->addAction(versionString())->setEnabled(false);
    m_TrayMenu->addSeparator();
    m_TrayMenu->addAction(m_RestoreAction);
    m_TrayMenu->addAction(m_ConnectAction);
    m_TrayMenu->addAction(m_RefreshAction);
    m_TrayMenu->addAction(m_ReloadAction);
    m_TrayMenu->addSeparator();
    m_TrayMenu->addAction(m_QuitAction);

    // The icon is parented to the window. closeEvent's choice to hide depends on whether this icon
    // is visible.
    m_TrayIcon = new QSystemTrayIcon(this);
    m_TrayIcon->setContextMenu(m_TrayMenu);
}

void Window::createToolBar()
{
    m_ToolBar = new QToolBar(this);
    m_ToolBar->setObjectName("toolBar");
    // Adds an icon-only action and wires it to a slot. The texts arrive later through retranslate,
    // by position in TOOLBAR_TEXTS.
    auto add = [this](const char* icon, void (Window::*slot)()) {
        QAction* action = m_ToolBar->addAction(QIcon(icon), QString());
        connect(action, &QAction::triggered, this, slot);
    };
    add(":/images/Connect.png", &Window::connectToServiceSlot);
    m_ToolBar->addSeparator();
    add(":/images/QueryPackage.png", &Window::queryPackage);
    add(":/images/AddDownload.png", &Window::addDownload);
    add(":/images/AddUpload.png", &Window::addUpload);
    m_ToolBar->addSeparator();
    add(":/images/Refresh.png", &Window::refreshPackages);
    add(":/images/Refresh Server Config.png", &Window::refreshServerConfiguration);
    add(":/images/Configure Server.png", &Window::editServerConfiguration);
    m_ToolBar->addSeparator();
    add(":/images/Pause.png", &Window::pauseAllTransfers);
    add(":/images/Resume.png", &Window::resumeAllTransfers);
    m_ToolBar->addSeparator();
    add(":/images/Settings.png", &Window::openSettings);
    add(":/images/Help.png", &Window::help);
    m_ToolBar->addSeparator();
    // The expanding spacer pushes the Quit entry to the far end of the toolbar. It takes index 16
    // in the action list.
    auto* spacer = new QWidget(m_ToolBar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_ToolBar->addWidget(spacer);
    add(":/images/Quit.png", &Window::shutDownApplication);
    // The last separator and the spacer do nothing; they stay disabled.
    const QList<QAction*> entries = m_ToolBar->actions();
    // Index 15 is the separator added just before the spacer, and index 16 is the spacer's action.
    entries[15]->setEnabled(false);
    entries[16]->setEnabled(false);
    // The style is applied before retranslate, so the final width fit sees both the chosen style
    // and the texts.
    setToolButtonStyle();
    retranslate();
}

// Runs once from createToolBar and again on every language change. It rewrites each user-visible
// text of the actions and the toolbar.
void Window::retranslate()
{
    setWindowTitle(tr("Tallyrook") + " (" + versionString() + ")");
    m_RestoreAction->setText(tr("&Restore"));
    m_ConnectAction->setText(tr("&Connect"));
    m_RefreshAction->setText(tr("Re&fresh map package folder"));
    m_ReloadAction->setText(tr("Re&load server configuration"));
    m_QuitAction->setText(tr("&Quit"));
    m_PauseTransferAction->setText(tr("Pause Transfer"));
    m_ResumeTransferAction->setText(tr("Resume Transfer"));
    m_CancelTransferAction->setText(tr("Cancel Transfer"));
    m_DeleteTransferAction->setText(tr("Delete Transfer"));
    const QList<QAction*> entries = m_ToolBar->actions();
    for (const ToolBarEntry& entry : TOOLBAR_TEXTS) {
        // Skips entries past the end of the action list instead of indexing out of range.
        if (entry.index >= entries.size())
            continue;
        entries[entry.index]->setText(tr(entry.text));
        if (entry.toolTip)
            entries[entry.index]->setToolTip(tr(entry.toolTip));
    }
    FitToolBarToTexts(m_ToolBar);
}

void Window::setToolButtonStyle()
{
    m_ToolBar->setToolButtonStyle(m_Settings.DisplayIconStrings ? Qt::ToolButtonTextUnderIcon
                                                                : Qt::ToolButtonIconOnly);
    FitToolBarToTexts(m_ToolBar);
}

void Window::changeEvent(QEvent* event)
{
    // A LanguageChange is posted when a translator is installed or removed. Before createToolBar
    // has run there is no toolbar to retranslate, so the event only goes to QDialog.
    if (event->type() != QEvent::LanguageChange || !m_ToolBar) {
        QDialog::changeEvent(event);
        return;
    }
    retranslate();
    setHeaderTexts();
    fitColumns();
    setConnectionStatus(false);
}

// A plain click (Trigger) and any other reason fall to the default and do nothing.
void Window::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::Context:
        // The menu's entries follow the connection already (updateActions).
        updateTrayIcon();
        break;
    case QSystemTrayIcon::DoubleClick:
        showNormal();
        break;
    case QSystemTrayIcon::MiddleClick:
        showMessage();
        break;
    default:
        break;
    }
}

void Window::setVisible(bool visible)
{
    // Restore is offered while the window is hidden or maximized. The null check covers calls made
    // before createActions has run.
    if (m_RestoreAction)
        m_RestoreAction->setEnabled(isMaximized() || !visible);
    QDialog::setVisible(visible);
    // Shown: its own geometry is the one to save from now on.
    if (visible)
        m_SavedGeometry.clear();
}

// Goes back to the position that closeEvent recorded before hiding to the tray.
void Window::restoreWidget()
{
    showNormal();
    move(m_RestorePosition);
}

// Escape in a QDialog calls reject. Routing it to close sends it through closeEvent's choice
// between the tray and quitting.
void Window::reject()
{
    close();
}

void Window::closeEvent(QCloseEvent* event)
{
    // With CloseToTray off, closing shuts the application down.
    if (!m_Settings.CloseToTray) {
        shutDownApplication();
        event->accept();
        return;
    }
    // With no visible tray icon there is nowhere to hide to, so the window closes without the
    // shutdown call.
    if (!m_TrayIcon->isVisible()) {
        event->accept();
        return;
    }
    if (!m_Settings.HideCloseToTrayNotification) {
        QMessageBox notice;
        notice.setWindowIcon(QIcon(":/images/sx45.ico"));
        notice.setWindowTitle(tr("Tallyrook"));
        notice.setTextFormat(Qt::RichText);
        notice.setText(tr("The program will keep running in the system tray. To terminate the "
                          "program, choose <b>Quit</b> in the context menu of the system tray "
                          "entry."));
        notice.setIcon(QMessageBox::Information);
        notice.setStandardButtons(QMessageBox::Ok);
        notice.setDefaultButton(QMessageBox::Ok);
        auto* check = new QCheckBox(tr("Do not show this again"), &notice);
        notice.setCheckBox(check);
        // stateChanged fires on every toggle, and each toggle is written at once, so the box's
        // last state is the one kept.
        connect(check, &QCheckBox::stateChanged, this,
                [this](int state) { setHideCloseToTrayNotification(state == Qt::Checked); });
        notice.exec();
    }
    // Recorded before hide, so restoreWidget can move the window back to this position.
    m_RestorePosition = pos();
    hide();
    // Ignoring the event keeps the window alive, hidden in the tray.
    event->ignore();
}

// Updates the setting in memory and writes that single key to storage.
void Window::setHideCloseToTrayNotification(bool hide)
{
    m_Settings.HideCloseToTrayNotification = hide;
    WriteWindowSettingBool("HideCloseToTrayNotification", hide);
}

void Window::openSettings()
{
    // The dialog edits a copy, so cancelling leaves m_Settings untouched.
    WindowSettings settings = m_Settings;
    bool resetIgnoredOptions = false;
    if (!m_Dialogs->RunSettingsDialog(this, settings, resetIgnoredOptions))
        return;
    m_Settings = settings;
    if (resetIgnoredOptions)
        setHideCloseToTrayNotification(false);
    WriteWindowSettingBool("CloseToTray", m_Settings.CloseToTray);
    WriteWindowSettingBool("DisplayIconStrings", m_Settings.DisplayIconStrings);
    WriteWindowSettingString("Language", m_Settings.Language);
    // Applies the new button style, then the language. If Language is now empty, the input
    // method's locale is used.
    setToolButtonStyle();
    startLanguage();
}

void Window::help()
{
    m_Dialogs->ShowHelp(this);
}

void Window::switchLanguage(const QString& locale)
{
    // The comparison avoids reloading the same translators when the settings are saved without a
    // language change.
    if (locale == m_CurrentLanguage)
        return;
    m_CurrentLanguage = locale;
    QLocale::setDefault(QLocale(locale));
    // For example, locale de_DE loads Tallyrook_de_DE.qm from the language folders and qt_de_DE.qm
    // from the toolkit's folders. Installing a translator leads to changeEvent and retranslate.
    loadTranslator(m_AppTranslator, QString("Tallyrook_%1.qm").arg(locale), false);
    loadTranslator(m_QtTranslator, QString("qt_%1.qm").arg(locale), true);
}

void Window::loadTranslator(QTranslator& translator, const QString& fileName, bool toolkit)
{
    // The old translation is removed first, so a failed load leaves none installed and tr shows
    // the source texts.
    QCoreApplication::removeTranslator(&translator);
    if (LoadTranslation(translator, fileName,
                        toolkit ? ToolkitTranslationFolders() : LanguageFolders()))
        QCoreApplication::installTranslator(&translator);
}

// Returns without change when no geometry is stored or the stored bytes cannot be read.
void Window::restoreWindowGeometry()
{
    QByteArray geometry;
    if (!ReadWindowGeometry(geometry))
        return;
    const std::optional<SavedGeometry> saved = ReadSavedGeometry(geometry);
    if (!saved)
        return;
    // Set before the window exists: the size of the inner area, and the place of the frame,
    // which the window manager puts there with the window inside.
    resize(saved->inner.size());
    // The frame's rectangle passes through KeptOnScreen before its top-left corner is used.
    move(KeptOnScreen(saved->frame).topLeft());
    if (saved->maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
    // The raw bytes are kept so that saveWindowGeometry writes them back unchanged if the window
    // is never shown.
    m_SavedGeometry = geometry;
}

// Returns false when there is nothing to write; otherwise it returns the result of
// WriteWindowGeometry.
bool Window::saveWindowGeometry()
{
    // Never shown since the start: what was read is still what holds.
    const QByteArray geometry = m_SavedGeometry.isEmpty() ? saveGeometry() : m_SavedGeometry;
    if (geometry.isEmpty())
        return false;
    return WriteWindowGeometry(geometry);
}
