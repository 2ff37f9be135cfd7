// Texts and classes of the transfer table's states and results, and the size text.
#include <algorithm>
#include <cmath>

#include <boost/interprocess/errors.hpp>

#include "manager/window.h"

// Builds the message shown when connecting to the service fails. Both branches end with the same
// detail line, so the user always sees the raw error text and its code.
QString Window::connectFailureText(int errorCode, const std::string& errorText,
                                   const std::string& group, bool accessDenied)
{
    // For example, errorText "x" with errorCode 5 gives a new line followed by 'x' (5). The error
    // text is read as Latin-1, while the group name below is read in the local 8-bit encoding.
    const QString detail =
        "\n'" + QString::fromLatin1(errorText.c_str()) + "' (" + QString::number(errorCode) + ")";
    // The service runs, but its queues are open to the members of its group only.
    if (accessDenied || errorCode == boost::interprocess::security_error)
        return tr("Failed to connect to the service: permission denied. Your user must be a "
                  "member of the group '%1' to use the service (log in again after being "
                  "added).\n\nException message:")
                   .arg(QString::fromLocal8Bit(group.c_str())) +
               detail;
    // Any other error code, with accessDenied false, is reported as the service not running.
    return tr("Failed to connect to the service! Please check that it is up and running!\n\n"
              "Exception message:") +
           detail;
}

// Maps the service's download state numbers 0 to 7 to their labels. Any other value, negative ones
// included, reads Unknown. The numbering must stay in step with downloadStateClass below.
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

// Upload states run from 0 to 6. Here 3 is Paused and 6 is Finished, which differs from the
// download numbering, so the two functions cannot share a table.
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

// Gives the short result label for the table. DownloadFailed and OtherFailure share one label;
// downloadResultReason tells them apart.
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
    // Reached when the integer matches no enumerator. The label is then empty, whereas the reason
    // functions name the unknown code.
    return QString();
}

// Gives the short upload result label. UploadFailed and OtherFailure share a label, and the three
// deployment cases share a common prefix.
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
    // An out-of-range code gives an empty label, as for downloads.
    return QString();
}

// Gives a full-sentence explanation for each download result, one per enumerator with no shared
// cases.
QString Window::downloadResultReason(int result)
{
    using PackageDownload::DownloadResult;
    switch (static_cast<DownloadResult>(result)) {
    case DownloadResult::Success:
        return tr("The package was downloaded and installed.");
    case DownloadResult::PackageNotFound:
        return tr("Package not found: no configured server holds it.");
    case DownloadResult::PackageAlreadyPresent:
        return tr("The package is already installed in the map package folder.");
    case DownloadResult::NotEnoughDiskSpace:
        return tr("Not enough disk space for the download.");
    case DownloadResult::Cancelled:
        return tr("The download was cancelled.");
    case DownloadResult::DownloadFailed:
        return tr("The transfer from the server failed.");
    case DownloadResult::OtherFailure:
        return tr("The package could not be installed, or the service failed otherwise; its "
                  "log tells more.");
    }
    // For example, result 42 outside the enum gives "Unknown result code 42." instead of an empty
    // string.
    return tr("Unknown result code %1.").arg(result);
}

// Gives an upload explanation for each enumerator. Codes outside the enum fall through to the line
// after the switch.
QString Window::uploadResultReason(int result)
{
    using PackageDownload::UploadResult;
    switch (static_cast<UploadResult>(result)) {
    case UploadResult::Success:
        return tr("The package is on the server.");
    case UploadResult::PackageNotFound:
        return tr("Package not found: the folder holds no package to upload.");
    case UploadResult::PackageAlreadyOnServer:
        return tr("The server already holds this package.");
    case UploadResult::Cancelled:
        return tr("The upload was cancelled.");
    case UploadResult::UploadFailed:
        return tr("The transfer to the server failed.");
    case UploadResult::DeploymentFailed:
        return tr("The package's metadata is missing or damaged, or the package could not be "
                  "prepared for the upload.");
    case UploadResult::RemoteServerNotFound:
        return tr("The server could not be reached.");
    case UploadResult::TemporaryPackageOnServer:
        return tr("An unfinished upload of this package is already on the server.");
    case UploadResult::OtherFailure:
        return tr("The upload failed; the service's log tells more.");
    case UploadResult::PackageNotPublished:
        return tr("The package is not published; only published packages can be uploaded.");
    case UploadResult::ArchiveError:
        return tr("The package's archive could not be made.");
    }
    return tr("Unknown result code %1.").arg(result);
}

// Groups download states for the table. 3 is Paused, 7 is Finished, and 0–2 and 4–6 count as
// Active; for example, 5 (Verifying) is Active. Values such as 8 or -1 are Unknown.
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

// For uploads, 4 (Cancelling) and 5 (Renaming) still count as Active, 3 is Paused and 6 is
// Finished.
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

// Each unit applies only above its threshold, and the shift truncates. For example, 5,000,000
// bytes is above 2^20, and 5000000 >> 20 gives "4 MB". Exactly 1024 bytes is not above 2^10, so it
// reads "1024 B".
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

// Turns a progress value into a whole percentage.
int Window::progressPercent(float progress)
{
    // NaN and both infinities give 0, so even +infinity shows 0, not 100.
    if (!std::isfinite(progress))
        return 0;
    // Clamps, then truncates toward zero: 99.9 gives 99, 150 gives 100 and -3 gives 0.
    return static_cast<int>(std::clamp(progress, 0.0f, 100.0f));
}
