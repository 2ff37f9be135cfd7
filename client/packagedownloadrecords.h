#pragma once
// What the transfer client hands to its user: results, stages and the records of the
// service's answers, plus the description of a transfer server for requests.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

namespace PackageDownload {

enum class DownloadResult : std::int32_t
{
    Success = 0,
    PackageNotFound = 1,
    PackageAlreadyPresent = 2,
    NotEnoughDiskSpace = 3,
    Cancelled = 4,
    DownloadFailed = 5,
    OtherFailure = 6,
};

enum class UploadResult : std::int32_t
{
    Success = 0,
    PackageNotFound = 1,
    PackageAlreadyOnServer = 2,
    Cancelled = 3,
    UploadFailed = 4,
    DeploymentFailed = 5,
    RemoteServerNotFound = 6,
    TemporaryPackageOnServer = 7,
    OtherFailure = 8,
    PackageNotPublished = 9,
    ArchiveError = 10,
};

enum class DownloadState : std::int32_t
{
    Querying = 0,
    Allocating = 1,
    Downloading = 2,
    Paused = 3,
    Extracting = 4,
    Verifying = 5,
    Moving = 6,
    Finished = 7,
};

enum class UploadState : std::int32_t
{
    Deploying = 0,
    CheckingRemoteServer = 1,
    Uploading = 2,
    Paused = 3,
    Cancelling = 4,
    Renaming = 5,
    Finished = 6,
};

enum class PackageStatus : std::int32_t
{
    NotFound = 0,
    LocallyPresent = 1,
    Available = 2,
};

// One progress report of a download.
struct PackageDownloadNotification
{
    boost::uuids::uuid m_UID{};
    DownloadState m_State = DownloadState::Querying;
    float m_Progress = 0.0f; // percent done
    std::uint64_t m_ProgressValue = 0;
    std::string m_Name;
    std::uint64_t m_Size = 0;
};

// One progress report of an upload; m_UID is the upload's notification UUID.
struct PackageUploadNotification
{
    boost::uuids::uuid m_UID{};
    UploadState m_State = UploadState::Deploying;
    float m_Progress = 0.0f;
    std::uint64_t m_ProgressValue = 0;
    std::string m_Name;
    std::uint64_t m_Size = 0;
};

// What a query found for one package.
struct PackageInformation
{
    PackageStatus m_Status = PackageStatus::NotFound;
    boost::uuids::uuid m_UID{};
    std::vector<std::string> m_Servers; // at most 4, in the service's order
    std::uint64_t m_DiskSize = 0;
    std::uint64_t m_TransferSize = 0; // 0 when unknown
    std::string m_Name;
    std::string m_Author;
    std::string m_Description;
};

// The answer to a package query.
// A transfer of the asked package that the service holds, told with its answer to a query.
enum class HeldTransfer : std::int32_t
{
    None = 0,
    Downloading = 1,
    WaitingForBase = 2, // a delta waiting for its base package to be installed
};

struct ClientPackageInformation
{
    bool m_Found = false;
    HeldTransfer m_Held = HeldTransfer::None;
    bool m_IsDelta = false;
    PackageInformation m_BasePackage;  // the package itself, or the base of a delta
    PackageInformation m_DeltaPackage; // meaningful only when m_IsDelta
};

struct ServerStatisticsInformation
{
    std::uint64_t m_DownloadedBytes = 0;
    std::uint64_t m_DownloadedPackages = 0;
    std::uint64_t m_UploadedBytes = 0;
    std::uint64_t m_UploadedPackages = 0;
    std::int32_t m_ActiveUploads = 0;
    std::int32_t m_ActiveDownloads = 0;
};

struct ServerConfigInformation
{
    boost::filesystem::path m_ConfigurationPath;
};

struct ServerVersionInformation
{
    std::string m_Version = "<uninitialized>";
};

// A transfer server as a request names it. Only the first ten properties in key order
// are sent.
struct RemoteServerInformation
{
    std::string m_Url;
    std::map<std::string, std::string> m_Properties;

    void SetProperty(std::string key, std::string value)
    {
        m_Properties[std::move(key)] = std::move(value);
    }
};

} // namespace PackageDownload
