/*
 * Registers with Qt's meta-type system each record type that queued connections carry from the
 * receiver thread to the GUI thread.
 */
#include "manager/metatypes.h"

void RegisterWindowMetaTypes()
{
    qRegisterMetaType<PackageDownload::PackageDownloadNotification>();
    qRegisterMetaType<PackageDownload::PackageUploadNotification>();
    qRegisterMetaType<PackageDownload::ClientPackageInformation>();
    qRegisterMetaType<PackageDownload::DownloadResult>();
    qRegisterMetaType<PackageDownload::UploadResult>();
    qRegisterMetaType<boost::uuids::uuid>();
    qRegisterMetaType<boost::filesystem::path>();
    qRegisterMetaType<UploadConfiguration::ServerInfo>();
}
