#pragma once
// The service core's operations, as the service host, the message-queue server, the jobs
// and the plug-ins reach them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "packagedownloadservice/records/serveraddress.h"
#include "packagedownloadservice/records/transfernotification.h"

namespace DAZodOravazore {

class IJob;

class IExecutive
{
public:
    virtual ~IExecutive() = default;

    virtual void Start(std::optional<std::wstring> configFolder) = 0;
    virtual void Stop() = 0;
    virtual void QueryPackage(const boost::uuids::uuid& uid) = 0;
    virtual void DownloadPackage(const boost::uuids::uuid& uid, const ServerAddress& server,
                                 const ServerAddress& deltaServer) = 0;
    virtual void RefreshPackageDirectory() = 0;
    virtual void CancelDownload(const boost::uuids::uuid& uid) = 0;
    virtual void PauseAllDownloads() = 0;
    virtual void PauseDownload(const boost::uuids::uuid& uid) = 0;
    virtual void ResumeAllDownloads() = 0;
    virtual void ResumeDownload(const boost::uuids::uuid& uid) = 0;
    virtual void UploadPackage(const boost::uuids::uuid& packageUid,
                               const boost::uuids::uuid& notificationUid,
                               const std::wstring& packageFolder, const ServerAddress& server) = 0;
    virtual void CancelUpload(const boost::uuids::uuid& uid) = 0;
    virtual void PauseAllUploads() = 0;
    virtual void PauseUpload(const boost::uuids::uuid& uid) = 0;
    virtual void ResumeAllUploads() = 0;
    virtual void ResumeUpload(const boost::uuids::uuid& uid) = 0;
    // Note the order: uploads before downloads in the running-job counts.
    virtual void GetStatistics(std::uint64_t& downloadedBytes, std::uint64_t& downloadedPackages,
                               std::uint64_t& uploadedBytes, std::uint64_t& uploadedPackages,
                               int& activeUploads, int& activeDownloads) = 0;
    virtual void GetVersion(std::wstring& version) = 0;
    virtual void GetConfigurationFilePath(std::wstring& path) = 0;
    virtual void ReloadConfiguration() = 0;
    // Called by every job on its own thread after it set its state to Finished.
    virtual void JobFinished(IJob* job) = 0;
    virtual void DownloadProgress(const TransferNotification& notification) = 0;
    virtual void UploadProgress(const TransferNotification& notification) = 0;
    virtual std::vector<ServerAddress> GetServers() = 0;
    virtual bool IsPackagePresent(const boost::uuids::uuid& uid) = 0;
    virtual void GetStatus(int& jobCount, bool& messageServerStarted) = 0;
    // Any thread: what a running transfer would be resumed from has changed.
    virtual void TransferStateChanged() {}
    // A job's thread: the same, and returns once the saved jobs file holding the change is on
    // disk; false when it could not be written in time or the service is stopping.
    virtual bool SaveTransferStateNow()
    {
        TransferStateChanged();
        return true;
    }
    // Any thread: forces the written data of a file, or the names in a folder, to disk through
    // the service's sync step; false when that failed.
    virtual bool SyncToDisk(const std::wstring& path) { return true; }
    // The message-queue server subscribes a client to every transfer through `subscribe`; the
    // results kept for such clients are handed out in the same step.
    virtual void SubscribedToAllTransfers(const std::function<void()>& subscribe) { subscribe(); }
    // Any thread: a client's queue holds the finished message of the transfer (`upload`: of
    // an upload).
    virtual void FinishedMessageQueued(const boost::uuids::uuid& uid, bool upload) {}
};

} // namespace DAZodOravazore
