#pragma once
// The message-queue server as the executive sees it.
#include <cstdint>
#include <string>

#include <boost/uuid/uuid.hpp>

#include "packagedownloadservice/records/packageinfo.h"

namespace DAZodOravazore {

class IServerCommunication
{
public:
    virtual ~IServerCommunication() = default;

    // Starts the listener on the queue folder; returns normally when already started.
    virtual void StartUp(const std::wstring& ipcFolder) = 0;
    // Stops and joins the listener; returns normally on a server that never started.
    virtual void ShutDown() = 0;
    virtual bool IsStarted() = 0;
    virtual void ProvidePackageInfo(const boost::uuids::uuid& uid, const PackageInfo& info) = 0;
    virtual void ProvideDownloadProgress(const boost::uuids::uuid& uid, std::int32_t state,
                                         float percent, std::uint64_t progressValue,
                                         const std::wstring& name, std::uint64_t size) = 0;
    virtual void ProvideUploadProgress(const boost::uuids::uuid& uid, std::int32_t state,
                                       float percent, std::uint64_t progressValue,
                                       const std::wstring& name, std::uint64_t size) = 0;
    // resultCode is a DownloadResultCode; outcome 0 (a transfer that another follows) reaches
    // only the clients that asked for this transfer itself, 1 success, 2 failure,
    // 3 already present.
    virtual void FinishDownload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                                std::int32_t outcome) = 0;
    virtual void FinishUpload(const boost::uuids::uuid& uid, std::int32_t resultCode,
                              std::int32_t outcome) = 0;
    // Subscribes every client of `from` to `to` as well.
    virtual void CopySubscribers(const boost::uuids::uuid& from, const boost::uuids::uuid& to) = 0;
};

} // namespace DAZodOravazore
