/*
 * Loads a copy of the main window's settings into a form on each show, lists the languages found
 * in the translation files of every language folder, and copies the form back into m_Settings on
 * OK. Cancel asks before it throws away a form that differs from that copy. The dialog fixes its
 * size to the designed one, grown to fit the texts, and does so again after a language change
 * while it is shown.
 */
#include "manager/dialogs/settingsdialog.h"

#include <QDir>
#include <QEvent>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>

#include "manager/applicationfiles.h"
#include "ui_settingsdialog.h"

namespace {
// The size the form was drawn at.
const QSize DESIGNED_SIZE(264, 182);
} // namespace

// The buttons act on press rather than on release.
SettingsDialog::SettingsDialog(QWidget* window)
    : QDialog(window), ui(std::make_unique<Ui::SettingsDialog>()), m_Window(window)
{
    ui->setupUi(this);
    setWindowIcon(QIcon(":/images/sx45.ico"));
    connect(ui->pbOK, &QPushButton::pressed, this, &SettingsDialog::OnOK);
    connect(ui->pbCancel, &QPushButton::pressed, this, &SettingsDialog::OnCancel);
}

SettingsDialog::~SettingsDialog() = default;

bool SettingsDialog::resetIgnoredOptions() const
{
    return ui->chkResetIgnoredOptions->isChecked();
}

void SettingsDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FillLanguageList();
    // Every show starts again from the main window's settings, so edits left by a cancelled show
    // are gone.
    m_Settings = m_WindowSettings;
    ui->chkQuitToTray->setChecked(m_Settings.CloseToTray);
    ui->chkToolBarLabels->setChecked(m_Settings.DisplayIconStrings);
    ui->chkResetIgnoredOptions->setChecked(false);
    const int index =
        ui->cmboLanguage->findData(QString::fromStdString(m_Settings.Language), Qt::UserRole,
                                   Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A language with no translation file keeps index 0, System default; Cancel then counts the
    // form as changed, since an empty code differs from the stored one.
    if (index >= 0)
        ui->cmboLanguage->setCurrentIndex(index);
    fitToTexts();
}

void SettingsDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        if (isVisible())
            fitToTexts();
    }
}

void SettingsDialog::fitToTexts()
{
    // At least the form's own size, and as large as the texts of the current language need.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Example: drawn at 264 by 182 with a hint of 300 by 170, the size is fixed at 300 by 182.
    setFixedSize(DESIGNED_SIZE.expandedTo(sizeHint()));
}

void SettingsDialog::FillLanguageList()
{
    ui->cmboLanguage->clear();
    // Empty data stands for the system default, which selectedLanguage() then returns as an empty
    // string.
    ui->cmboLanguage->addItem(tr("System default"), QString());
    // A language installed in more than one folder is listed once, from the first.
    for (const QString& folder : LanguageFolders()) {
        const QStringList files = QDir(folder).entryList(QStringList("Tallyrook_*.qm"), QDir::Files,
                                                         QDir::Name | QDir::IgnoreCase);
        for (const QString& file : files) {
            // The code lies between the first '_' and the last '.': a name like X_pt_BR.qm gives
            // pt_BR, which also names the item's flag picture and its display language.
            QString code = file.left(file.lastIndexOf('.'));
            code.remove(0, code.indexOf('_') + 1);
            if (ui->cmboLanguage->findData(code, Qt::UserRole,
                                           Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
                continue;
            ui->cmboLanguage->addItem(QIcon(QString("%1/%2.png").arg(folder, code)),
                                      QLocale::languageToString(QLocale(code).language()), code);
        }
    }
}

std::string SettingsDialog::selectedLanguage() const
{
    return ui->cmboLanguage->currentData().toString().toStdString();
}

void SettingsDialog::OnOK()
{
    // The reset choice is not stored here; the caller reads it through resetIgnoredOptions().
    m_Settings.CloseToTray = ui->chkQuitToTray->isChecked();
    m_Settings.DisplayIconStrings = ui->chkToolBarLabels->isChecked();
    m_Settings.Language = selectedLanguage();
    accept();
}

void SettingsDialog::OnCancel()
{
    // True means the user chose to keep editing.
    if (ConfirmDiscardSettings())
        return;
    reject();
}

bool SettingsDialog::ConfirmDiscardSettings()
{
    // The reset box always starts unchecked on a show, so ticking it counts as a change.
    const bool changed = ui->chkQuitToTray->isChecked() != m_Settings.CloseToTray ||
                         ui->chkToolBarLabels->isChecked() != m_Settings.DisplayIconStrings ||
                         ui->chkResetIgnoredOptions->isChecked() ||
                         selectedLanguage() != m_Settings.Language;
    if (!changed)
        return false;
    // True only for No; with nothing changed, false is returned without asking.
    return QMessageBox::question(
               this, tr("Unsaved changes"),
               tr("Unsaved changes exist! Do you want to discard them?\n\nIf not, "
                  "press 'No' and then 'Apply' to submit them before continuing!"),
               QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton) == QMessageBox::No;
}
