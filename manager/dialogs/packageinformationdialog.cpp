/*
 * Turns a package query answer into an HTML report and decides whether the dialog's single button
 * downloads or only closes. setPackageInformation stores the UID to download and whether a
 * download is possible, relabels the button, and rebuilds the report. download emits
 * downloadPackage with that UID only when a download is possible, and closes the dialog either
 * way. The constructor creates the report and the button before its first call to
 * setPackageInformation, which uses both.
 */
#include "manager/dialogs/packageinformationdialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

#include "manager/window.h"

using PackageDownload::PackageStatus;

PackageInformationDialog::PackageInformationDialog(PackageDownload::ClientPackageInformation info,
                                                   QWidget* parent)
    : QDialog(parent)
{
    setWindowIcon(QIcon(":/images/sx45.ico"));
    auto* layout = new QVBoxLayout(this);
    m_Report = new QTextEdit(this);
    layout->addWidget(m_Report);
    auto* buttonRow = new QHBoxLayout();
    m_DownloadButton = new QPushButton(tr("Download"), this);
    buttonRow->addStretch();
    buttonRow->addWidget(m_DownloadButton);
    buttonRow->addStretch();
    layout->addLayout(buttonRow);
    connect(m_DownloadButton, &QPushButton::clicked, this, &PackageInformationDialog::download);
    setPackageInformation(std::move(info));
    setWindowTitle(tr("Package Information"));
    resize(800, 300);
}

void PackageInformationDialog::setPackageInformation(PackageDownload::ClientPackageInformation info)
{
    // For a delta, the UID sent is the delta's. With the delta Available and the base
    // LocallyPresent, a download is possible. With the delta Available and the base NotFound, the
    // button only closes.
    if (info.m_IsDelta) {
        // The base must be installed already or be downloadable as well.
        m_DownloadPossible = info.m_DeltaPackage.m_Status == PackageStatus::Available &&
                             info.m_BasePackage.m_Status != PackageStatus::NotFound;
        m_DownloadUID = info.m_DeltaPackage.m_UID;
    } else {
        m_DownloadPossible = info.m_BasePackage.m_Status == PackageStatus::Available;
        m_DownloadUID = info.m_BasePackage.m_UID;
    }
    // The button reads Close when no download is possible, because download() then does nothing
    // but close.
    m_DownloadButton->setText(m_DownloadPossible ? tr("Download") : tr("Close"));
    updateReport(info);
}

void PackageInformationDialog::download(bool /*checked*/)
{
    if (m_DownloadPossible)
        emit downloadPackage(m_DownloadUID);
    close();
}

void PackageInformationDialog::updateReport(const PackageDownload::ClientPackageInformation& info)
{
    // Clearing first makes a repeated setPackageInformation replace the report instead of adding
    // to it.
    m_Report->clear();
    if (info.m_IsDelta) {
        m_Report->append("<h1>" + tr("This is a delta package") + "</h1>");
        appendPackageSection(info.m_DeltaPackage);
        m_Report->append("<h3><br/>" + tr("Based on the following base package") + "</h3>");
    }
    // The base section is appended last, so for a delta it follows the heading that names it as
    // the base.
    appendPackageSection(info.m_BasePackage);
    // Appending leaves the view at the end; the report is read from its heading.
    m_Report->moveCursor(QTextCursor::Start);
    m_Report->verticalScrollBar()->setValue(m_Report->verticalScrollBar()->minimum());
}

void PackageInformationDialog::appendPackageSection(
    const PackageDownload::PackageInformation& package)
{
    // Only an available package gets a table of details. Not found and locally present each add a
    // single heading, and any other status adds nothing.
    switch (package.m_Status) {
    case PackageStatus::NotFound:
        m_Report->append("<h2>" + tr("Package could not be found!") + "</h2>");
        return;
    case PackageStatus::LocallyPresent:
        m_Report->append("<h2>" + tr("Package already locally present!") + "</h2>");
        return;
    case PackageStatus::Available:
        break;
    default:
        return;
    }
    // The values come from servers and packages: escaped, they show as the plain text they
    // are, and nothing in them is interpreted or loaded.
    QString rows;
    const auto addRow = [&rows](const QString& label, const QString& value) {
        rows += "<tr><td style=font-weight:bold>" + label + "</td><td>" + value.toHtmlEscaped() +
                "</td></tr>";
    };
    // Sizes are turned into text by Window::formatSize, so they read the same way here as in the
    // main window.
    const auto sizeText = [](std::uint64_t bytes) {
        return QString::fromStdString(Window::formatSize(bytes));
    };
    addRow(tr("Name"), QString::fromStdString(package.m_Name));
    addRow(tr("Author"), QString::fromStdString(package.m_Author));
    addRow(tr("Description"), QString::fromStdString(package.m_Description));
    addRow(tr("Disk Size"), sizeText(package.m_DiskSize));
    // A zero transfer size is left out rather than shown as a row of zero.
    if (package.m_TransferSize != 0)
        addRow(tr("Transfer Size"), sizeText(package.m_TransferSize));
    // Only the first server is shown. An empty server list gives an empty cell, and front() is
    // never called on it.
    addRow(tr("Server"), package.m_Servers.empty()
                             ? QString()
                             : QString::fromStdString(package.m_Servers.front()));
    m_Report->append("<table>" + rows + "</table>");
}
