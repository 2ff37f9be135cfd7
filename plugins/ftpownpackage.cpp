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

CURLcode CFTPNetworkPlugin::FetchRemoteMetadata(CURL* curl, const std::string& folderUrl,
                                                std::size_t limit, std::string& text)
{
    BoundedText remote{{}, limit};
    const std::string url = folderUrl + METADATA_MRF.string();
    CURLcode result = CURLE_FAILED_INIT;
    if (!CheckCurlResult(curl_easy_setopt(curl, CURLOPT_URL, EscapeUrl(url).c_str())) &&
        !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_NOBODY, 0L)) &&
        !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &BoundedText::Append)) &&
        !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &remote))) {
        result = PerformRequest(curl, AbandonCheck());
    }
    // A size request writes the answer's header lines as data: they are dropped.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CDownloadTarget::DiscardHeaderCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    text = std::move(remote.text);
    return result;
}

CURLcode CFTPNetworkPlugin::RemoteArchiveLength(CURL* curl, const std::string& folderUrl,
                                                curl_off_t& length)
{
    length = -1;
    const std::string url = folderUrl + ARCHIVE_ZIP.string();
    CURLcode result = CURLE_FAILED_INIT;
    if (!CheckCurlResult(curl_easy_setopt(curl, CURLOPT_URL, EscapeUrl(url).c_str())) &&
        !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_NOBODY, 1L))) {
        result = PerformRequest(curl, AbandonCheck());
        if (result == CURLE_OK &&
            curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) {
            length = -1;
        }
    }
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    return result;
}

bool CFTPNetworkPlugin::IsOwnPackage(CURL* curl, const std::string& folderUrl,
                                     const std::wstring& deployFolder)
{
    std::uintmax_t archiveSize = 0;
    std::string metadata;
    if (!ReadLocalPackage(deployFolder, archiveSize, metadata)) {
        return false;
    }
    std::string remote;
    if (FetchRemoteMetadata(curl, folderUrl, metadata.size(), remote) != CURLE_OK ||
        remote != metadata) {
        return false;
    }
    curl_off_t length = -1;
    return RemoteArchiveLength(curl, folderUrl, length) == CURLE_OK && length >= 0 &&
           static_cast<std::uintmax_t>(length) == archiveSize;
}

bool CFTPNetworkPlugin::IsOwnPartialUpload(CURL* curl, const std::string& folderUrl,
                                           const std::wstring& deployFolder)
{
    std::uintmax_t archiveSize = 0;
    std::string metadata;
    if (!ReadLocalPackage(deployFolder, archiveSize, metadata)) {
        return false;
    }
    std::string remote;
    const CURLcode result = FetchRemoteMetadata(curl, folderUrl, metadata.size(), remote);
    if (result != CURLE_REMOTE_FILE_NOT_FOUND &&
        (result != CURLE_OK || metadata.compare(0, remote.size(), remote) != 0)) {
        return false;
    }
    const bool metadataComplete = result == CURLE_OK && remote.size() == metadata.size();
    curl_off_t length = -1;
    const CURLcode archive = RemoteArchiveLength(curl, folderUrl, length);
    return archive == CURLE_REMOTE_FILE_NOT_FOUND ||
           (archive == CURLE_OK && metadataComplete && length >= 0 &&
            static_cast<std::uintmax_t>(length) <= archiveSize);
}

} // namespace DAZodOravazore
