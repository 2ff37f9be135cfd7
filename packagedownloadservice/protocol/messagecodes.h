/*
 * Defines the numbers of the queue protocol: request and reply type bytes, progress states with
 * range checks, and two parallel sets of result codes. Jobs and the executive produce the service
 * codes. Before a finished message is sent, ToWireResult translates a code by indexing a table
 * whose position equals the service value, because the two numberings differ in order and gaps.
 */
#pragma once
// Message types, progress states and result codes of the message-queue protocol, and the
// mapping of the service's result codes to the codes on the wire.
#include <cstdint>

namespace DAZodOravazore {

enum class ServerMessageType : std::uint8_t
{
    QueryPackage = 1,
    DownloadPackage = 2,
    PauseDownload = 3,
    ResumeDownload = 4,
    CancelDownload = 5,
    RefreshPackageDirectory = 6,
    QueryServerStats = 7,
    QueryServerVersion = 8,
    SubscribeToDownloads = 9,
    UnsubscribeFromDownloads = 10,
    PauseDownloading = 11,
    ResumeDownloading = 12,
    StopListener = 13,
    QueryServerConfigurationFilePath = 14,
    ReloadConfigurationFile = 15,
    UploadPackage = 16,
    PauseUploading = 17,
    ResumeUploading = 18,
    PauseUpload = 19,
    ResumeUpload = 20,
    CancelUpload = 21,
};
// These bounds restate the first and last ServerMessageType values, which run without gaps, so
// they change together with the enumeration.
constexpr int kFirstServerMessageType = 1;
constexpr int kLastServerMessageType = 21;

enum class ClientMessageType : std::uint8_t
{
    QueryPackage = 1,
    DownloadProgress = 2,
    StopReceiver = 3,
    DownloadFinished = 4,
    ServerVersion = 5,
    ServerStats = 6,
    ServerConfiguration = 7,
    UploadFinished = 8,
    UploadProgress = 9,
};

enum class DownloadProgressState : std::int32_t
{
    Querying = 1,
    Allocating = 2,
    Downloading = 3,
    Paused = 4,
    Extracting = 5,
    Verifying = 6,
    Moving = 7,
    Finished = 8,
};

enum class UploadProgressState : std::int32_t
{
    Deploying = 1,
    CheckingRemoteServer = 2,
    Uploading = 3,
    Paused = 4,
    Cancelling = 5,
    Renaming = 6,
    Finished = 7,
};

inline bool IsDownloadProgressState(std::int32_t value)
{
    // 1-8 covers Querying through Finished; the check is by range, so a new state must extend the
    // bound.
    return value >= 1 && value <= 8;
}

inline bool IsUploadProgressState(std::int32_t value)
{
    // 1-7 covers Deploying through Finished, by the same range rule.
    return value >= 1 && value <= 7;
}

// The service's own result codes, as jobs and the executive report them.
enum class DownloadResultCode : std::int32_t
{
    Success = 0,
    PackageNotFound = 1,
    PackageAlreadyPresent = 2,
    NotEnoughDiskSpace = 3,
    Cancelled = 4,
    DownloadFailed = 5,
    UnexpectedError = 6,
    OtherFailure = 7,
};

enum class UploadResultCode : std::int32_t
{
    Success = 0,
    PackageNotFound = 1,
    PackageAlreadyOnServer = 2,
    TemporaryPackageOnServer = 3,
    Cancelled = 4,
    UploadFailed = 5,
    DeploymentFailed = 6,
    RemoteServerNotFound = 7,
    // There is no value 8: OtherFailure is 9, and the wire table keeps a slot for 8 so that
    // indices still equal these values.
    OtherFailure = 9,
    PackageNotPublished = 10,
    ArchiveError = 11,
};

// The result codes as they travel in finished messages.
enum class DownloadFinishedResult : std::int32_t
{
    Success = 0,
    NotEnoughDiskSpace = 1,
    Cancelled = 2,
    DownloadFailed = 3,
    PackageNotFound = 4,
    PackageAlreadyPresent = 5,
    OtherFailure = 6,
};

enum class UploadFinishedResult : std::int32_t
{
    Success = 0,
    Cancelled = 1,
    UploadFailed = 2,
    PackageNotFound = 3,
    PackageAlreadyOnServer = 4,
    OtherFailure = 5,
    DeploymentFailed = 6,
    RemoteServerNotFound = 7,
    TemporaryPackageOnServer = 8,
    PackageNotPublished = 9,
    ArchiveError = 10,
};

// Wire code of a service result code; false (and OtherFailure) for a code outside the table.
inline bool ToWireResult(std::int32_t code, DownloadFinishedResult& wire)
{
    // Indexed by DownloadResultCode. Position 3, NotEnoughDiskSpace, yields wire 1, and both
    // UnexpectedError (6) and OtherFailure (7) collapse to wire OtherFailure (6).
    static constexpr DownloadFinishedResult kTable[] = {
        DownloadFinishedResult::Success,
        DownloadFinishedResult::PackageNotFound,
        DownloadFinishedResult::PackageAlreadyPresent,
        DownloadFinishedResult::NotEnoughDiskSpace,
        DownloadFinishedResult::Cancelled,
        DownloadFinishedResult::DownloadFailed,
        DownloadFinishedResult::OtherFailure,
        DownloadFinishedResult::OtherFailure,
    };
    constexpr std::int32_t kCount = sizeof(kTable) / sizeof(kTable[0]);
    // Negative codes, and codes from kCount upward (8 here, 12 for uploads), are rejected before
    // indexing, so the table is never read out of range.
    const bool known = code >= 0 && code < kCount;
    wire = known ? kTable[code] : DownloadFinishedResult::OtherFailure;
    return known;
}

inline bool ToWireResult(std::int32_t code, UploadFinishedResult& wire)
{
    // Indexed by UploadResultCode. RemoteServerNotFound 7 keeps wire 7, PackageNotPublished 10
    // becomes 9, and ArchiveError 11 becomes 10.
    static constexpr UploadFinishedResult kTable[] = {
        UploadFinishedResult::Success,
        UploadFinishedResult::PackageNotFound,
        UploadFinishedResult::PackageAlreadyOnServer,
        UploadFinishedResult::TemporaryPackageOnServer,
        UploadFinishedResult::Cancelled,
        UploadFinishedResult::UploadFailed,
        UploadFinishedResult::DeploymentFailed,
        UploadFinishedResult::RemoteServerNotFound,
        UploadFinishedResult::OtherFailure, // 8 is not produced
        UploadFinishedResult::OtherFailure,
        UploadFinishedResult::PackageNotPublished,
        UploadFinishedResult::ArchiveError,
    };
    // Counted from the table itself, so appending a code extends the accepted range with no other
    // change.
    constexpr std::int32_t kCount = sizeof(kTable) / sizeof(kTable[0]);
    const bool known = code >= 0 && code < kCount;
    wire = known ? kTable[code] : UploadFinishedResult::OtherFailure;
    return known;
}

} // namespace DAZodOravazore
