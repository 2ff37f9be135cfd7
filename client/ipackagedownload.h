#pragma once
// The transfer client as its user sees it. Every request is one-way; answers arrive
// through the client's callbacks on its receiver thread. While the client is not
// connected every request does nothing and throws nothing.
#include <string>

#include <boost/optional.hpp>
#include <boost/uuid/uuid.hpp>

#include "client/packagedownloadexception.h"
#include "client/packagedownloadrecords.h"

namespace PackageDownload {

class IPackageDownload
{
public:
    virtual ~IPackageDownload() = default;

    // Replaces the process-wide folder of the message-queue files.
    virtual void SetIPCFolder(const std::wstring& folder) = 0;
    virtual void Connect() = 0;
    virtual void Disconnect() = 0;
    virtual void QueryPackage(const boost::uuids::uuid& uid) = 0;
    virtual void DownloadPackage(const boost::uuids::uuid& uid,
                                 boost::optional<RemoteServerInformation> server,
                                 boost::optional<RemoteServerInformation> deltaServer) = 0;
    virtual bool IsConnected() = 0;
    virtual void RefreshPackageDirectory() = 0;
    virtual void CancelDownload(const boost::uuids::uuid& uid) = 0;
    virtual void PauseDownload(const boost::uuids::uuid& uid) = 0;
    virtual void ResumeDownload(const boost::uuids::uuid& uid) = 0;
    virtual void QueryServerVersion() = 0;
    virtual void QueryServerStats() = 0;
    virtual void SubscribeToDownloads() = 0;
    virtual void UnsubscribeFromDownloads() = 0;
    virtual void PauseDownloading() = 0;
    virtual void ResumeDownloading() = 0;
    virtual void ReloadConfigurationFile() = 0;
    virtual void QueryServerConfigurationFilePath() = 0;
};

class IPackageUpload
{
public:
    virtual ~IPackageUpload() = default;

    // Returns the UUID under which the upload's progress and end are reported; the nil
    // UUID when the client is not connected.
    virtual boost::uuids::uuid UploadPackage(const std::wstring& packagePath,
                                             const boost::uuids::uuid& uid,
                                             const RemoteServerInformation& server) = 0;
    virtual void CancelUpload(const boost::uuids::uuid& uid) = 0;
    virtual void PauseUpload(const boost::uuids::uuid& uid) = 0;
    virtual void ResumeUpload(const boost::uuids::uuid& uid) = 0;
    virtual void PauseUploading() = 0;
    virtual void ResumeUploading() = 0;
};

} // namespace PackageDownload
