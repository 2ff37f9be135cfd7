#pragma once
// Chooses a local map package and the server to upload it to, and remembers the last upload
// target for the current user in the registry.
#include <array>
#include <memory>
#include <string>

#include <QDialog>
#include <QRegExp>

#include "manager/uploadconfiguration.h"

namespace Ui {
class UploadPackageDialog;
}

class UploadPackageWindow : public QDialog
{
    Q_OBJECT

public:
    // `registryKey`: the application's key in the current user's hive.
    explicit UploadPackageWindow(const std::string& registryKey);
    ~UploadPackageWindow() override;

    // The target being edited; complete after an accepted end.
    const UploadConfiguration::ServerInfo& serverInfo() const { return m_ServerInfo; }

public slots:
    void OnBrowseForPackage();
    void OnBrowseForCertificate();
    void OnOK();
    void OnCancel();
    bool ReadServerInfoFromRegistry();
    void WriteServerInfoToRegistry();
    void OnProtocolChanged(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Shows the package the upload takes, or that none is chosen yet.
    void showPackagePath();
    // Selects the protocol that the address's start tells (ftp://, ftps://, \\); else
    // leaves the choice as it is.
    void followProtocolOfAddress(const QString& url);
    // Under "Unknown", selects the protocol the address shows; false when it shows none.
    bool chooseProtocolOfAddress();

    std::unique_ptr<Ui::UploadPackageDialog> ui;
    UploadConfiguration::ServerInfo m_ServerInfo;
    std::string m_RegistryKey;
    std::array<QRegExp, 3> m_ProtocolExpressions;
};
