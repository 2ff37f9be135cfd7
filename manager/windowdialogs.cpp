#include "manager/windowdialogs.h"

#include <QEvent>
#include <QPointer>
#include <QVariant>

#include "manager/dialogs/helpdialog.h"
#include "manager/dialogs/packageinformationdialog.h"
#include "manager/dialogs/serverconfigurationwindow.h"
#include "manager/dialogs/settingsdialog.h"
#include "manager/dialogs/uploadpackagewindow.h"
#include "manager/windowregistry.h"

namespace {

// Takes the context-help button out of a dialog's title bar.
void RemoveContextHelp(QDialog* dialog)
{
    dialog->setWindowFlags(dialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
}

// The dialog's inner area when it was last hidden, kept as a property of the dialog.
constexpr char KEPT_GEOMETRY[] = "keptGeometry";

// Notes the place a reused dialog has while it is shown, for its next opening: a window
// manager may hand a hidden window back a frame's size lower and to the right, and the
// dialog would open there, lower at every opening.
class CDialogPlace : public QObject
{
public:
    explicit CDialogPlace(QDialog* dialog) : QObject(dialog) { dialog->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        auto* dialog = static_cast<QWidget*>(watched);
        // Moves while it is hidden (or being hidden) are not its place.
        if ((type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize) &&
            dialog->isVisible())
            dialog->setProperty(KEPT_GEOMETRY, dialog->geometry());
        return false;
    }
};

// Runs the dialog modally where it was when last hidden (where it first opens at first).
int ExecInPlace(QDialog* dialog)
{
    const QVariant kept = dialog->property(KEPT_GEOMETRY);
    if (kept.isValid())
        dialog->setGeometry(QRect(kept.toRect().topLeft(), dialog->size()));
    return dialog->exec();
}

// Prepares a dialog for reuse: no context-help button, its place kept between openings.
void PrepareDialog(QDialog* dialog)
{
    RemoveContextHelp(dialog);
    new CDialogPlace(dialog);
}

// Each dialog is created on first use and reused. The dialogs with a parent are deleted with
// the main window (the pointers notice); the upload window has none and is deleted here.
class CWindowDialogs : public IWindowDialogs
{
public:
    bool RunUploadWindow(QWidget* window, UploadConfiguration::ServerInfo& serverInfo) override;
    bool RunServerConfigurationWindow(QWidget* window,
                                      const std::wstring& configurationPath) override;
    bool RunSettingsDialog(QWidget* window, WindowSettings& settings,
                           bool& resetIgnoredOptions) override;
    void ShowHelp(QWidget* window) override;
    void ShowPackageInformation(QWidget* window,
                                const PackageDownload::ClientPackageInformation& info,
                                std::function<void(boost::uuids::uuid)> download) override;

private:
    QPointer<HelpDialog> m_HelpDialog;
    QPointer<PackageInformationDialog> m_PackageInformationDialog;
    // What the package information dialog's download button calls: the latest callback given.
    std::shared_ptr<std::function<void(boost::uuids::uuid)>> m_Download =
        std::make_shared<std::function<void(boost::uuids::uuid)>>();
    QPointer<ServerConfigurationWindow> m_ServerConfigurationWindow;
    std::unique_ptr<UploadPackageWindow> m_UploadPackageWindow;
    QPointer<SettingsDialog> m_SettingsDialog;
};

bool CWindowDialogs::RunUploadWindow(QWidget* /*window*/,
                                     UploadConfiguration::ServerInfo& serverInfo)
{
    if (!m_UploadPackageWindow) {
        m_UploadPackageWindow = std::make_unique<UploadPackageWindow>(WINDOW_SETTINGS_KEY);
        PrepareDialog(m_UploadPackageWindow.get());
    }
    if (ExecInPlace(m_UploadPackageWindow.get()) != QDialog::Accepted)
        return false;
    serverInfo = m_UploadPackageWindow->serverInfo();
    return true;
}

bool CWindowDialogs::RunServerConfigurationWindow(QWidget* window,
                                                  const std::wstring& configurationPath)
{
    if (!m_ServerConfigurationWindow) {
        m_ServerConfigurationWindow = new ServerConfigurationWindow(window);
        PrepareDialog(m_ServerConfigurationWindow);
    }
    // The path the service reports now: the file it will reload.
    m_ServerConfigurationWindow->setConfigurationPath(configurationPath);
    return ExecInPlace(m_ServerConfigurationWindow) == QDialog::Accepted;
}

bool CWindowDialogs::RunSettingsDialog(QWidget* window, WindowSettings& settings,
                                       bool& resetIgnoredOptions)
{
    if (!m_SettingsDialog) {
        m_SettingsDialog = new SettingsDialog(window);
        PrepareDialog(m_SettingsDialog);
    }
    m_SettingsDialog->setWindowSettings(settings);
    if (ExecInPlace(m_SettingsDialog) != QDialog::Accepted)
        return false;
    settings = m_SettingsDialog->settings();
    resetIgnoredOptions = m_SettingsDialog->resetIgnoredOptions();
    return true;
}

void CWindowDialogs::ShowHelp(QWidget* window)
{
    if (!m_HelpDialog) {
        m_HelpDialog = new HelpDialog(window);
        RemoveContextHelp(m_HelpDialog);
    }
    m_HelpDialog->show();
}

void CWindowDialogs::ShowPackageInformation(QWidget* window,
                                            const PackageDownload::ClientPackageInformation& info,
                                            std::function<void(boost::uuids::uuid)> download)
{
    *m_Download = std::move(download);
    if (!m_PackageInformationDialog) {
        m_PackageInformationDialog = new PackageInformationDialog(info, window);
        PrepareDialog(m_PackageInformationDialog);
        // The dialog may outlive this object by a moment (the window deletes it): the
        // connection holds the callback itself.
        QObject::connect(m_PackageInformationDialog, &PackageInformationDialog::downloadPackage,
                         m_PackageInformationDialog,
                         [callback = m_Download](boost::uuids::uuid uid) {
                             if (*callback)
                                 (*callback)(uid);
                         });
    } else {
        m_PackageInformationDialog->setPackageInformation(info);
        // An answer that arrives while the dialog is open only replaces its content.
        if (m_PackageInformationDialog->isVisible())
            return;
    }
    ExecInPlace(m_PackageInformationDialog);
}

} // namespace

std::unique_ptr<IWindowDialogs> CreateWindowDialogs()
{
    return std::make_unique<CWindowDialogs>();
}
