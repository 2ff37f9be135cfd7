// Whether the package in a final folder on the FTP server is the one this upload sends: an
// upload killed after its rename but before its saved entry was dropped finds it there. And
// whether a temporary folder holds a beginning of it, to be completed by appending.
#include <fstream>
#include <iterator>

#include <boost/filesystem.hpp>

#include "common/system/constants.h"
#include "common/system/conversions.h"
#include "plugins/downloadtarget.h"
#include "plugins/ftpnetworkplugin.h"

namespace DAZodOravazore {

namespace fs = boost::filesystem;

namespace {

// Collects a download up to a limit; more fails the request with libcurl's write error.
struct BoundedText
{
    std::string text;
    std::size_t limit;

    static size_t Append(char* data, size_t size, size_t count, void* user)
    {
        auto& target = *static_cast<BoundedText*>(user);
        const size_t bytes = size * count;
        if (bytes > target.limit - target.text.size()) {
            return 0;
        }
        target.text.append(data, bytes);
        return bytes;
    }
};

// The size of the packed archive and the bytes of the metadata in the upload's deploy folder.
bool ReadLocalPackage(const std::wstring& deployFolder, std::uintmax_t& archiveSize,
                      std::string& metadata)
{
    const fs::path deployed(WideToNarrow(deployFolder));
    boost::system::error_code error;
    archiveSize = fs::file_size(deployed / ARCHIVE_ZIP, error);
    std::ifstream stream((deployed / METADATA_MRF).string(), std::ios::binary);
    if (error || !stream) {
        return false;
    }
    metadata.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return true;
}

} // namespace

bool CFTPNetworkPlugin::IsOwnPackage(CURL* curl, const std::string& folderUrl,
                                     const std::wstring& deployFolder)
{
    std::uintmax_t archiveSize = 0;
    std::string metadata;
    if (!ReadLocalPackage(deployFolder, archiveSize, metadata)) {
        return false;
    }
    BoundedText remote{{}, metadata.size()};
    const std::string metadataUrl = folderUrl + METADATA_MRF.string();
    const std::string archiveUrl = folderUrl + ARCHIVE_ZIP.string();
    bool same =
        !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_URL, EscapeUrl(metadataUrl).c_str())) &&
        !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_NOBODY, 0L)) &&
        !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &BoundedText::Append)) &&
        !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &remote)) &&
        PerformRequest(curl, AbandonCheck()) == CURLE_OK && remote.text == metadata;
    // The size request below writes the answer's header lines as data: they are dropped.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CDownloadTarget::DiscardHeaderCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_off_t length = -1;
    same = same &&
           !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_URL, EscapeUrl(archiveUrl).c_str())) &&
           !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_NOBODY, 1L)) &&
           PerformRequest(curl, AbandonCheck()) == CURLE_OK &&
           curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
           length >= 0 && static_cast<std::uintmax_t>(length) == archiveSize;
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    return same;
}

bool CFTPNetworkPlugin::IsOwnPartialUpload(CURL* curl, const std::string& folderUrl,
                                           const std::wstring& deployFolder)
{
    std::uintmax_t archiveSize = 0;
    std::string metadata;
    if (!ReadLocalPackage(deployFolder, archiveSize, metadata)) {
        return false;
    }
    BoundedText remote{{}, metadata.size()};
    const std::string metadataUrl = folderUrl + METADATA_MRF.string();
    const std::string archiveUrl = folderUrl + ARCHIVE_ZIP.string();
    CURLcode result = CURLE_FAILED_INIT;
    if (!CheckCurlResult(curl_easy_setopt(curl, CURLOPT_URL, EscapeUrl(metadataUrl).c_str())) &&
        !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_NOBODY, 0L)) &&
        !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &BoundedText::Append)) &&
        !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &remote))) {
        result = PerformRequest(curl, AbandonCheck());
    }
    const bool metadataMissing = result == CURLE_REMOTE_FILE_NOT_FOUND;
    bool own = metadataMissing ||
               (result == CURLE_OK && metadata.compare(0, remote.text.size(), remote.text) == 0);
    const bool metadataComplete = result == CURLE_OK && remote.text.size() == metadata.size();
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CDownloadTarget::DiscardHeaderCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    if (own &&
        !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_URL, EscapeUrl(archiveUrl).c_str())) &&
        !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_NOBODY, 1L))) {
        result = PerformRequest(curl, AbandonCheck());
        curl_off_t length = -1;
        own = result == CURLE_REMOTE_FILE_NOT_FOUND ||
              (result == CURLE_OK && metadataComplete &&
               curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
               length >= 0 && static_cast<std::uintmax_t>(length) <= archiveSize);
    }
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    return own;
}

} // namespace DAZodOravazore
