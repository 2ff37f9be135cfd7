#include "manager/dialogs/uploadpackagewindow.h"

#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>

#include "client/registryfunctions.h"
#include "manager/dialogs/urlpatterns.h"
#include "manager/serverconfiguration/serverconfigurationfile.h"
#include "ui_uploadpackagedialog.h"

namespace {

const char* const MACHINE_CONFIGURATION_KEY = "SOFTWARE\\Brannoc Games\\Configuration\\4.1\\";

} // namespace

UploadPackageWindow::UploadPackageWindow(const std::string& registryKey)
    : QDialog(nullptr), ui(std::make_unique<Ui::UploadPackageDialog>()),
      m_RegistryKey(registryKey + "\\UploadHosts\\1")
{
    ui->setupUi(this);
    setWindowIcon(QIcon(":/images/sx45.ico"));
    connect(ui->pbOK, &QPushButton::pressed, this, &UploadPackageWindow::OnOK);
    connect(ui->pbCancel, &QPushButton::pressed, this, &UploadPackageWindow::OnCancel);
    connect(ui->pbBrowsePackage, &QPushButton::pressed, this,
            &UploadPackageWindow::OnBrowseForPackage);
    connect(ui->pbBrowseCertificate, &QPushButton::pressed, this,
            &UploadPackageWindow::OnBrowseForCertificate);
    connect(ui->cmboProtocol, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { OnProtocolChanged(ui->cmboProtocol->itemText(index)); });
    ui->cmboProtocol->addItems({tr("Unknown"), "FTP", "SMB"});
    m_ProtocolExpressions[1] = QRegExp(UrlPatterns::FTP);
    m_ProtocolExpressions[2] = QRegExp(UrlPatterns::UPLOAD_SHARE);
}

UploadPackageWindow::~UploadPackageWindow() = default;

void UploadPackageWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The package is chosen again for every upload.
    m_ServerInfo.clear();
    if (!ReadServerInfoFromRegistry())
        return;
    ui->txtURL->setText(QString::fromUtf8(m_ServerInfo.m_Url.c_str()));
    ui->txtUsername->setText(QString::fromUtf8(m_ServerInfo.m_Username.c_str()));
    ui->txtPassword->setText(QString::fromUtf8(m_ServerInfo.m_Password.c_str()));
    ui->chkUseSSL->setChecked(m_ServerInfo.m_UseSSL);
    ui->chkVerifySSL->setChecked(m_ServerInfo.m_VerifyPeer);
    ui->lblCertificate->setText(PathToText(m_ServerInfo.m_CertificatePath));
    GuessProtocol(ui->cmboProtocol, m_ProtocolExpressions.data(),
                  static_cast<int>(m_ProtocolExpressions.size()),
                  QString::fromUtf8(m_ServerInfo.m_Url.c_str()));
}

void UploadPackageWindow::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
}

bool UploadPackageWindow::ReadServerInfoFromRegistry()
{
    const char* key = m_RegistryKey.c_str();
    UploadConfiguration::ServerInfo stored;
    std::string certificatePath;
    if (!ReadRegistryString(key, "url", stored.m_Url) ||
        !ReadRegistryString(key, "username", stored.m_Username) ||
        !ReadRegistryString(key, "password", stored.m_Password) ||
        !ReadRegistryBool(key, "useSSL", stored.m_UseSSL) ||
        !ReadRegistryBool(key, "verifyPeer", stored.m_VerifyPeer) ||
        !ReadRegistryString(key, "certificatePath", certificatePath))
        return false;
    stored.m_CertificatePath = certificatePath;
    m_ServerInfo = stored;
    return true;
}

void UploadPackageWindow::WriteServerInfoToRegistry()
{
    const char* key = m_RegistryKey.c_str();
    DeleteRegistryKeyTree(key);
    CreateRegistryKey(key);
    WriteRegistryString(key, "url", m_ServerInfo.m_Url);
    WriteRegistryString(key, "username", m_ServerInfo.m_Username);
    WriteRegistryString(key, "password", m_ServerInfo.m_Password);
    WriteRegistryBool(key, "useSSL", m_ServerInfo.m_UseSSL);
    WriteRegistryBool(key, "verifyPeer", m_ServerInfo.m_VerifyPeer);
    WriteRegistryString(key, "certificatePath", m_ServerInfo.m_CertificatePath.string());
}

void UploadPackageWindow::OnBrowseForPackage()
{
    const std::wstring packageFolder =
        ReadRegistryFolder(MACHINE_CONFIGURATION_KEY, "MapPackagePath");
    const QString file = QFileDialog::getOpenFileName(this, tr("Browse for Map Package"),
                                                      QString::fromStdWString(packageFolder),
                                                      tr("Metadata files (*.mrf)"));
    if (!file.isEmpty())
        m_ServerInfo.m_PackagePath = TextToPath(file).parent_path();
}

void UploadPackageWindow::OnBrowseForCertificate()
{
    const QString file =
        QFileDialog::getOpenFileName(this, tr("Browse for Certificate Bundle"), QString(),
                                     tr("Certificate bundles (*.pem);;All files (*.*)"));
    if (file.isEmpty())
        return;
    m_ServerInfo.m_CertificatePath = TextToPath(file);
    ui->lblCertificate->setText(PathToText(m_ServerInfo.m_CertificatePath));
}

void UploadPackageWindow::OnOK()
{
    if (m_ServerInfo.m_PackagePath.empty()) {
        QMessageBox::critical(this, tr("Error"),
                              tr("Please specify the path to the package to upload!"));
        return;
    }
    if (!ui->txtURL->hasAcceptableInput()) {
        QMessageBox::warning(this, tr("Warning"),
                             tr("Invalid URL syntax for the selected protocol!"));
        return;
    }
    m_ServerInfo.m_Username = ui->txtUsername->text().toUtf8().toStdString();
    m_ServerInfo.m_Password = ui->txtPassword->text().toUtf8().toStdString();
    m_ServerInfo.m_Url = ui->txtURL->text().toUtf8().toStdString();
    m_ServerInfo.m_UseSSL = ui->chkUseSSL->isChecked();
    m_ServerInfo.m_VerifyPeer = ui->chkVerifySSL->isChecked();
    if (m_ServerInfo.m_Url.empty()) {
        QMessageBox::critical(this, tr("Error"), tr("Please specify the URL where to upload!"));
        return;
    }
    WriteServerInfoToRegistry();
    accept();
}

void UploadPackageWindow::OnCancel()
{
    m_ServerInfo.clear();
    reject();
}

void UploadPackageWindow::OnProtocolChanged(const QString& text)
{
    // The protocol list and the patterns share their indexes; "Unknown" (0) has none.
    const int index = ui->cmboProtocol->findText(text);
    SetUrlValidator(ui->txtURL, this, index > 0 ? &m_ProtocolExpressions[index] : nullptr);
}
