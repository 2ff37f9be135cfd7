#pragma once
// Shows a query answer as a short HTML report of the package (for a delta: the delta, then its
// base) with one button that asks for the download when one is possible, else just closes.
#include <QDialog>

#include <boost/uuid/uuid.hpp>

#include "client/packagedownloadrecords.h"
#include "manager/metatypes.h"

class QPushButton;
class QTextEdit;

class PackageInformationDialog : public QDialog
{
    Q_OBJECT

public:
    PackageInformationDialog(PackageDownload::ClientPackageInformation info, QWidget* parent);

    // Shows a new answer in the same dialog.
    void setPackageInformation(PackageDownload::ClientPackageInformation info);

signals:
    void downloadPackage(boost::uuids::uuid uid);

public slots:
    void download(bool checked = false);

private:
    void updateReport(const PackageDownload::ClientPackageInformation& info);
    void appendPackageSection(const PackageDownload::PackageInformation& package);

    boost::uuids::uuid m_DownloadUID{};
    bool m_DownloadPossible = false;
    QTextEdit* m_Report = nullptr;
    QPushButton* m_DownloadButton = nullptr;
};
