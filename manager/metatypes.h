#pragma once
// The records that travel from the client's receiver thread to the GUI thread.
#include <QMetaType>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include "client/packagedownloadrecords.h"
#include "manager/uploadconfiguration.h"

Q_DECLARE_METATYPE(PackageDownload::PackageDownloadNotification)
Q_DECLARE_METATYPE(PackageDownload::PackageUploadNotification)
Q_DECLARE_METATYPE(PackageDownload::ClientPackageInformation)
Q_DECLARE_METATYPE(PackageDownload::DownloadResult)
Q_DECLARE_METATYPE(PackageDownload::UploadResult)
Q_DECLARE_METATYPE(boost::uuids::uuid)
Q_DECLARE_METATYPE(boost::filesystem::path)
Q_DECLARE_METATYPE(UploadConfiguration::ServerInfo)

// Registers the types above for queued connections; safe to call more than once.
void RegisterWindowMetaTypes();
