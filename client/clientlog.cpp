// The client's log lines: one logger "CPackageDownloadClient" taken for each line, so that
// the client holds no logger and its threads share none.
#include "client/applogging.h"
#include "client/packagedownloadclient.h"

namespace PackageDownload {

void CPackageDownloadClient::LogMessage(const std::string& text, int level)
{
    LoggerHandle logger = GetLogger("CPackageDownloadClient");
    switch (level) {
    case 0:
        LogTrace(logger, text);
        break;
    case 1:
        LogInfo(logger, text);
        break;
    case 2:
        LogWarn(logger, text);
        break;
    default:
        LogError(logger, text);
        break;
    }
    ReleaseLogger(logger);
}

} // namespace PackageDownload
