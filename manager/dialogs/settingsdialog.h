#pragma once
// Edits a copy of the main window's settings: close to tray, toolbar labels, showing the hidden
// notices again, and the language, chosen from the installed translation files.
#include <memory>
#include <string>

#include <QDialog>

#include "manager/windowsettings.h"

namespace Ui {
class SettingsDialog;
}

class SettingsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SettingsDialog(QWidget* window);
    ~SettingsDialog() override;

    // The main window's current settings, loaded into the form each time the dialog is shown.
    void setWindowSettings(const WindowSettings& settings) { m_WindowSettings = settings; }
    // After an accepted end: the edited settings and whether the hidden notices come back.
    const WindowSettings& settings() const { return m_Settings; }
    bool resetIgnoredOptions() const;

public slots:
    void OnOK();
    void OnCancel();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FillLanguageList();
    // Fixes the size to the one the form was drawn at, grown to fit the texts.
    void fitToTexts();
    bool ConfirmDiscardSettings();
    std::string selectedLanguage() const;

    std::unique_ptr<Ui::SettingsDialog> ui;
    WindowSettings m_Settings;
    QWidget* m_Window = nullptr;
    WindowSettings m_WindowSettings;
};
