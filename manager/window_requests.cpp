// The request slots: each sends one request to the service and shows a failure in a box.
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include <boost/uuid/string_generator.hpp>

#include "manager/window.h"
#include "manager/windowdialogs.h"

using PackageDownload::CPackageDownloadException;

void Window::showRequestError(const char* opening, const std::exception& error)
{
    QMessageBox::critical(this, tr("Error"),
                          tr(opening) + "\n'" + QString::fromLatin1(error.what()) + "'");
}

bool Window::askUid(boost::uuids::uuid& uid)
{
    QInputDialog dialog(this, Qt::MSWindowsFixedSizeDialogHint);
    dialog.setWindowTitle(tr("Enter package UID"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(tr("Package UID:"));
    dialog.setInputMethodHints(Qt::ImhNoPredictiveText);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.resize(300, dialog.height());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const std::string text = dialog.textValue().trimmed().toStdString();
    try {
        uid = boost::uuids::string_generator()(text);
        return true;
    } catch (const std::exception&) {
        QMessageBox::warning(this, tr("Invalid UID"),
                             tr("The specified UID has an invalid format."));
        return false;
    }
}

void Window::queryPackage()
{
    if (!m_Client.IsConnected())
        return;
    boost::uuids::uuid uid{};
    if (!askUid(uid))
        return;
    try {
        m_Client.QueryPackage(uid);
    } catch (const CPackageDownloadException& e) {
        handleClientError();
        showRequestError(QT_TR_NOOP("Failed to query the package!\n\nException message:"), e);
    }
}

void Window::addDownload()
{
    if (!m_Client.IsConnected())
        return;
    boost::uuids::uuid uid{};
    if (askUid(uid))
        downloadPackage(uid);
}

void Window::downloadPackage(boost::uuids::uuid uid)
{
    if (findRowByUid(uid) >= 0 &&
        QMessageBox::question(this, tr("Question"),
                              tr("This package is already in your download list, do you want to "
                                 "restart/resume the transfer?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        m_Client.DownloadPackage(uid, PackageDownload::RemoteServerInformation(),
                                 PackageDownload::RemoteServerInformation());
    } catch (const CPackageDownloadException& e) {
        handleClientError();
        showRequestError(QT_TR_NOOP("Failed to download the package!\n\nException message:"), e);
    }
}

void Window::addUpload()
{
    if (!m_Client.IsConnected())
        return;
    UploadConfiguration::ServerInfo serverInfo;
    if (m_Dialogs->RunUploadWindow(this, serverInfo))
        uploadPackage(serverInfo);
}

void Window::uploadPackage(UploadConfiguration::ServerInfo serverInfo)
{
    PackageDownload::RemoteServerInformation server;
    server.m_Url = serverInfo.m_Url;
    server.SetProperty("username", serverInfo.m_Username);
    server.SetProperty("password", serverInfo.m_Password);
    server.SetProperty("SSL", serverInfo.m_UseSSL ? "true" : "false");
    server.SetProperty("VerifyPeer", serverInfo.m_VerifyPeer ? "true" : "false");
    server.SetProperty("CertificatePath", serverInfo.m_CertificatePath.string());
    try {
        m_Client.UploadPackage(serverInfo.m_PackagePath.wstring(), boost::uuids::uuid{}, server);
    } catch (const CPackageDownloadException& e) {
        showRequestError(QT_TR_NOOP("Failed to upload the package!\n\nException message:"), e);
    }
}

void Window::refreshPackages()
{
    try {
        m_Client.RefreshPackageDirectory();
    } catch (const CPackageDownloadException& e) {
        handleClientError();
        showRequestError(QT_TR_NOOP("Failed to refresh the package folder!\n\nException message:"),
                         e);
    }
}

void Window::refreshServerConfiguration()
{
    try {
        m_Client.ReloadConfigurationFile();
    } catch (const CPackageDownloadException& e) {
        handleClientError();
        showRequestError(
            QT_TR_NOOP("Failed to refresh the server's configuration!\n\nException message:"), e);
    }
}

void Window::editServerConfiguration()
{
    if (!isConfigurationWritable())
        return;
    if (m_Dialogs->RunServerConfigurationWindow(this, m_ServerConfigurationPath))
        refreshServerConfiguration();
}

void Window::pauseTransfer()
{
    const boost::uuids::uuid uid = selectedUid();
    if (uid.is_nil())
        return;
    try {
        if (selectedTransferType() == TransferType::Upload)
            m_Client.PauseUpload(uid);
        else
            m_Client.PauseDownload(uid);
        setSelectedPaused(true);
    } catch (const CPackageDownloadException& e) {
        handleClientError();
        showRequestError(QT_TR_NOOP("Failed to pause the transfer!\n\nException message:"), e);
    }
}

void Window::resumeTransfer()
{
    const boost::uuids::uuid uid = selectedUid();
    if (uid.is_nil())
        return;
    try {
        if (selectedTransferType() == TransferType::Upload)
            m_Client.ResumeUpload(uid);
        else
            m_Client.ResumeDownload(uid);
        setSelectedPaused(false);
    } catch (const CPackageDownloadException& e) {
        handleClientError();
        showRequestError(QT_TR_NOOP("Failed to resume the transfer!\n\nException message:"), e);
    }
}

void Window::pauseAllTransfers()
{
    try {
        m_Client.PauseDownloading();
        m_Client.PauseUploading();
    } catch (const CPackageDownloadException& e) {
        handleClientError();
        showRequestError(QT_TR_NOOP("Failed to pause all transfers!\n\nException message:"), e);
    }
}

void Window::resumeAllTransfers()
{
    try {
        m_Client.ResumeDownloading();
        m_Client.ResumeUploading();
    } catch (const CPackageDownloadException& e) {
        handleClientError();
        showRequestError(QT_TR_NOOP("Failed to resume all transfers!\n\nException message:"), e);
    }
}

void Window::cancelTransfer()
{
    const boost::uuids::uuid uid = selectedUid();
    if (uid.is_nil())
        return;
    const TransferType type = selectedTransferType();
    if (QMessageBox::question(this, tr("Really cancel?"),
                              tr("Do you really want to cancel this transfer?"),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    try {
        if (type == TransferType::Upload)
            m_Client.CancelUpload(uid);
        else
            m_Client.CancelDownload(uid);
    } catch (const CPackageDownloadException& e) {
        handleClientError();
        showRequestError(QT_TR_NOOP("Failed to cancel the transfer!\n\nException message:"), e);
    }
}

void Window::showMessage()
{
    try {
        m_Client.QueryServerVersion();
    } catch (const CPackageDownloadException& e) {
        handleClientError();
        showRequestError(QT_TR_NOOP("Failed to query the server's version!\n\nException message:"),
                         e);
    }
}
