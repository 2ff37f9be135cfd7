/*
 * Keeps one upload target and the chosen package in m_ServerInfo, filled from the registry on each
 * show and from the form on OK. The address field drives the protocol combo box: typing follows
 * the address's start, while a show guesses from the whole stored address with the shared
 * patterns. OK checks the package, the protocol and the address syntax in turn, then copies the
 * form, rewrites the registry key and accepts. Cancel clears the target, so the next show starts
 * without a package.
 */
#include "manager/dialogs/uploadpackagewindow.h"

#include <QFileDialog>
#include <QIcon>
#include <QMessageBox>

#include "client/registryfunctions.h"
#include "manager/dialogs/urlpatterns.h"
#include "manager/serverconfiguration/serverconfigurationfile.h"
#include "ui_uploadpackagedialog.h"

namespace {

// The machine-wide key, read only for the folder the package browser opens in.
const char* const MACHINE_CONFIGURATION_KEY = "SOFTWARE\\Brannoc Games\\Configuration\\4.1\\";
// Indexes of the protocol list, shared with the patterns.
constexpr int PROTOCOL_UNKNOWN = 0;
// The combo box items are added in this order, so each index also picks its slot in
// m_ProtocolExpressions; slot 0 keeps an empty expression.
constexpr int PROTOCOL_FTP = 1;
constexpr int PROTOCOL_SMB = 2;

} // namespace

// One subkey of the application's key holds the single remembered target.
UploadPackageWindow::UploadPackageWindow(const std::string& registryKey)
    : QDialog(nullptr), ui(std::make_unique<Ui::UploadPackageDialog>()),
      m_RegistryKey(registryKey + "\\UploadHosts\\1")
{
    ui->setupUi(this);
    setWindowIcon(QIcon(":/images/sx45.ico"));
    // Enter in any field accepts the dialog: OK is the default button, no other button takes
    // that role when it has the focus.
    ui->pbOK->setDefault(true);
    for (QPushButton* button : {ui->pbCancel, ui->pbBrowsePackage, ui->pbBrowseCertificate})
        button->setAutoDefault(false);
    ui->txtPassword->setEchoMode(QLineEdit::Password);
    connect(ui->pbOK, &QPushButton::clicked, this, &UploadPackageWindow::OnOK);
    connect(ui->pbCancel, &QPushButton::clicked, this, &UploadPackageWindow::OnCancel);
    connect(ui->pbBrowsePackage, &QPushButton::clicked, this,
            &UploadPackageWindow::OnBrowseForPackage);
    connect(ui->pbBrowseCertificate, &QPushButton::clicked, this,
            &UploadPackageWindow::OnBrowseForCertificate);
    // Any address can be typed; where its start tells the protocol, the protocol follows it.
    connect(ui->txtURL, &QLineEdit::textChanged, this,
            [this](const QString& url) { followProtocolOfAddress(url); });
    connect(ui->cmboProtocol, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { OnProtocolChanged(ui->cmboProtocol->itemText(index)); });
    // Adding the first item makes index 0 current and emits the signal connected above, so the
    // field starts without a validator.
    ui->cmboProtocol->addItems({tr("Unknown"), "FTP", "SMB"});
    m_ProtocolExpressions[PROTOCOL_FTP] = QRegExp(UrlPatterns::FTP);
    m_ProtocolExpressions[PROTOCOL_SMB] = QRegExp(UrlPatterns::UPLOAD_SHARE);
}

UploadPackageWindow::~UploadPackageWindow() = default;

void UploadPackageWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The package is chosen again for every upload.
    m_ServerInfo.clear();
    showPackagePath();
    // Without a complete stored target the fields keep whatever they showed before.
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

// Reads into a local copy, stopping at the first missing value; m_ServerInfo changes only when all
// six values are read, and the package path is not among them.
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
    // The key is rebuilt from empty, so it holds only the six values written below; the package
    // path is never stored.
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
    if (file.isEmpty())
        return;
    // The package is the folder holding the chosen metadata file: picking D:\maps\pack\info.mrf
    // keeps D:\maps\pack.
    m_ServerInfo.m_PackagePath = TextToPath(file).parent_path();
    showPackagePath();
}

void UploadPackageWindow::showPackagePath()
{
    ui->lblPackage->setText(m_ServerInfo.m_PackagePath.empty()
                                ? tr("No package chosen")
                                : PathToText(m_ServerInfo.m_PackagePath));
}

void UploadPackageWindow::OnBrowseForCertificate()
{
    // The second filter lets a bundle with any extension be picked.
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
    // Checks run in order: package, protocol, address syntax, then the empty address; the first
    // failure shows its message and leaves the dialog open.
    if (m_ServerInfo.m_PackagePath.empty()) {
        QMessageBox::critical(this, tr("Error"),
                              tr("Please specify the path to the package to upload!"));
        return;
    }
    if (!chooseProtocolOfAddress()) {
        QMessageBox::warning(this, tr("Warning"),
                             tr("The URL's protocol is unknown! Please enter an FTP address "
                                "(ftp://server/folder) or a Windows share "
                                "(\\\\server\\share\\folder)."));
        return;
    }
    // Unknown can only remain here for an empty address, since chooseProtocolOfAddress refused any
    // other, so slot 0's empty expression is never used.
    const int protocol = ui->cmboProtocol->currentIndex();
    if (protocol > PROTOCOL_UNKNOWN &&
        !m_ProtocolExpressions[static_cast<std::size_t>(protocol)].exactMatch(ui->txtURL->text())) {
        const QString form =
            protocol == PROTOCOL_FTP
                ? tr("An FTP address reads ftp://server/folder or ftps://server/folder, with "
                     "no spaces.")
                : tr("A Windows share reads \\\\server\\share\\folder, with no dots in "
                     "the folder names.");
        QMessageBox::warning(this, tr("Warning"),
                             tr("Invalid URL syntax for the selected protocol!") + "\n\n" + form);
        return;
    }
    // The form is copied before the empty-address check, so a refusal there still leaves
    // m_ServerInfo holding the typed values.
    m_ServerInfo.m_Username = ui->txtUsername->text().toUtf8().toStdString();
    m_ServerInfo.m_Password = ui->txtPassword->text().toUtf8().toStdString();
    m_ServerInfo.m_Url = ui->txtURL->text().toUtf8().toStdString();
    m_ServerInfo.m_UseSSL = ui->chkUseSSL->isChecked();
    m_ServerInfo.m_VerifyPeer = ui->chkVerifySSL->isChecked();
    if (m_ServerInfo.m_Url.empty()) {
        QMessageBox::critical(this, tr("Error"), tr("Please specify the URL where to upload!"));
        return;
    }
    // The registry changes only once every check has passed.
    WriteServerInfoToRegistry();
    accept();
}

void UploadPackageWindow::followProtocolOfAddress(const QString& url)
{
    // ftp and ftps are matched in any case; the share test needs the two leading backslashes.
    if (url.startsWith("ftp://", Qt::CaseInsensitive) ||
        url.startsWith("ftps://", Qt::CaseInsensitive))
        ui->cmboProtocol->setCurrentIndex(PROTOCOL_FTP);
    else if (url.startsWith("\\\\"))
        ui->cmboProtocol->setCurrentIndex(PROTOCOL_SMB);
}

bool UploadPackageWindow::chooseProtocolOfAddress()
{
    // The service could only refuse such an address later; an empty one has its own message.
    // The protocol shows in the address's start, and its syntax is checked next.
    const QString url = ui->txtURL->text();
    if (ui->cmboProtocol->currentIndex() != PROTOCOL_UNKNOWN || url.isEmpty())
        return true;
    followProtocolOfAddress(url);
    return ui->cmboProtocol->currentIndex() != PROTOCOL_UNKNOWN;
}

void UploadPackageWindow::OnCancel()
{
    // Clearing drops the chosen package, and the label is updated before the dialog hides.
    m_ServerInfo.clear();
    showPackagePath();
    reject();
}

void UploadPackageWindow::OnProtocolChanged(const QString&)
{
    // The field takes any text (a validator would drop the keys of another protocol's
    // address without a word); OK checks the address against the chosen protocol and says why
    // it refuses one.
    SetUrlValidator(ui->txtURL, this, nullptr);
}
