// Texts and classes of the transfer table's states and results, and the size text.
#include <algorithm>
#include <cmath>

#include "manager/window.h"

QString Window::downloadStateText(int state)
{
    switch (state) {
    case 0:
        return tr("Querying");
    case 1:
        return tr("Allocating");
    case 2:
        return tr("Downloading");
    case 3:
        return tr("Paused");
    case 4:
        return tr("Extracting");
    case 5:
        return tr("Verifying");
    case 6:
        return tr("Moving");
    case 7:
        return tr("Finished");
    default:
        return tr("Unknown");
    }
}

QString Window::uploadStateText(int state)
{
    switch (state) {
    case 0:
        return tr("Deploying");
    case 1:
        return tr("Checking remote server");
    case 2:
        return tr("Uploading");
    case 3:
        return tr("Paused");
    case 4:
        return tr("Cancelling");
    case 5:
        return tr("Renaming");
    case 6:
        return tr("Finished");
    default:
        return tr("Unknown");
    }
}

QString Window::downloadResultText(int result)
{
    using PackageDownload::DownloadResult;
    switch (static_cast<DownloadResult>(result)) {
    case DownloadResult::Success:
        return tr("Success");
    case DownloadResult::PackageNotFound:
        return tr("Package not found on server");
    case DownloadResult::PackageAlreadyPresent:
        return tr("Package is already locally present");
    case DownloadResult::NotEnoughDiskSpace:
        return tr("Not enough free local HDD space");
    case DownloadResult::Cancelled:
        return tr("Cancelled");
    case DownloadResult::DownloadFailed:
    case DownloadResult::OtherFailure:
        return tr("Download failed");
    }
    return QString();
}

QString Window::uploadResultText(int result)
{
    using PackageDownload::UploadResult;
    switch (static_cast<UploadResult>(result)) {
    case UploadResult::Success:
        return tr("Success");
    case UploadResult::PackageNotFound:
        return tr("Package not found");
    case UploadResult::PackageAlreadyOnServer:
        return tr("Package is already present on the remote server");
    case UploadResult::Cancelled:
        return tr("Upload cancelled");
    case UploadResult::UploadFailed:
    case UploadResult::OtherFailure:
        return tr("Upload failed");
    case UploadResult::DeploymentFailed:
        return tr("Package deployment failed");
    case UploadResult::RemoteServerNotFound:
        return tr("Remote server not found");
    case UploadResult::TemporaryPackageOnServer:
        return tr("A temporary package is already present on the remote server");
    case UploadResult::PackageNotPublished:
        return tr("Package deployment failed (package not published)");
    case UploadResult::ArchiveError:
        return tr("Package deployment failed (archive error)");
    }
    return QString();
}

TransferStateClass Window::downloadStateClass(int state)
{
    if ((state >= 0 && state <= 2) || (state >= 4 && state <= 6))
        return TransferStateClass::Active;
    if (state == 3)
        return TransferStateClass::Paused;
    if (state == 7)
        return TransferStateClass::Finished;
    return TransferStateClass::Unknown;
}

TransferStateClass Window::uploadStateClass(int state)
{
    if ((state >= 0 && state <= 2) || state == 4 || state == 5)
        return TransferStateClass::Active;
    if (state == 3)
        return TransferStateClass::Paused;
    if (state == 6)
        return TransferStateClass::Finished;
    return TransferStateClass::Unknown;
}

std::string Window::formatSize(std::uint64_t bytes)
{
    if (bytes > (std::uint64_t(1) << 30))
        return std::to_string(bytes >> 30) + " GB";
    if (bytes > (std::uint64_t(1) << 20))
        return std::to_string(bytes >> 20) + " MB";
    if (bytes > (std::uint64_t(1) << 10))
        return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " B";
}

int Window::progressPercent(float progress)
{
    if (!std::isfinite(progress))
        return 0;
    return static_cast<int>(std::clamp(progress, 0.0f, 100.0f));
}
