#pragma once
// The network plug-ins that talk to servers through libcurl. A server address names a folder;
// the package lives in its subfolder named by the package UUID, which holds "metadata.mrf" and
// "archive.zip".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "common/logging/logger.h"
#include "plugins/curlglobal.h"
#include "plugins/iplugin.h"

namespace DAZodOravazore {

class CDownloadTarget;
class CTransferJob;
class IDownloadJobFields;
class IUploadJobFields;

enum class PluginType : std::int32_t
{
    FTP = 0,
    HTTP = 1,
    HTTPS = 2,
};

struct CurlEasyDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasyHandle = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

struct CurlMultiDeleter
{
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using CurlMultiHandle = std::unique_ptr<CURLM, CurlMultiDeleter>;

// Asked between two passes of a request: CURLE_OK lets it go on, any other code ends it with
// that code.
using RequestCheck = std::function<CURLcode()>;

// Every backslash becomes "/", then every space "%20". Every request URL goes through it:
// libcurl refuses a URL with a space.
std::string EscapeUrl(std::string url);

class CCURLPluginBase : public IPlugin
{
public:
    // Throws "CCURLPluginBase expects an address!" for an empty address.
    CCURLPluginBase(CJob* job, const ServerAddress& server, PluginType type);
    // From a saved state; throws the property tree's errors for a missing key and "No locally
    // downloaded file to resume from!" for a download whose local file is gone.
    CCURLPluginBase(CJob* job, const boost::property_tree::wptree& state, PluginType type);
    ~CCURLPluginBase() override;

    void StartQuery() override;
    void StartDownload() override;
    void StartUpload() override;
    PackageInfo GetPackageInfo() override { return m_PackageInfo; }
    boost::property_tree::wptree SaveState() override;

    virtual bool UsesSSL() const = 0;
    // Both throw "Option not supported!" for a class without TLS.
    virtual bool VerifiesPeer() const = 0;
    virtual std::wstring GetCertificatePath() const = 0;

    PluginType GetPluginType() const { return m_PluginType; }
    const std::wstring& GetPackageAddress() const { return m_PackageAddress; }
    const std::wstring& GetMetadataUrl() const { return m_MetadataUrl; }
    const std::wstring& GetArchiveUrl() const { return m_ArchiveUrl; }
    std::uint64_t GetTotalSize() const { return m_TotalSize; }
    std::uint64_t GetTotalDownloadedSize() const { return m_TotalDownloadedSize; }

    // Every request gives up on a server that sends nothing for this long (60 s): the probes
    // through libcurl's own limits, the archive transfer when no byte arrives while it is not
    // paused. Process-wide; tests shorten it.
    static void SetStallTimeout(std::chrono::seconds timeout);
    static std::chrono::seconds GetStallTimeout();

    // Logs a refused libcurl call; true when `code` is not CURLE_OK.
    bool CheckCurlResult(CURLcode code) const;
    void Log(LogLevel level, const std::string& text) const;

protected:
    // The upload task; only FTP uploads.
    virtual void RunUpload(CTransferJob& job, IUploadJobFields& fields) {}

    // A task's easy handle; null after logging and storing the failure.
    CurlEasyHandle CreateEasyHandle();
    // Sets (or clears) the stall limit on the handle; false when refused.
    bool LimitStalls(CURL* curl, bool limit);
    // Runs one request through libcurl's multi interface (the easy one when that cannot be
    // made), asking `check` at least every kRequestPass, so that a job's request ends
    // promptly whatever the server does. Worker thread only.
    CURLcode PerformRequest(CURL* curl, const RequestCheck& check);
    // Ends a request with CURLE_ABORTED_BY_CALLBACK once the job abandons its requests
    // (cancel, stop for saving, service stop).
    RequestCheck AbandonCheck() const;
    // True when `result` is the end of a request that the job abandoned.
    bool WasAbandoned(CURLcode result) const;
    // The options every request of a task sets: error buffer, protocol, TLS, credentials and,
    // for HTTP and HTTPS, the user agent. False when one was refused.
    bool SetCommonOptions(CURL* curl, char* errorBuffer);
    // "<text><code> '<error buffer or libcurl's text>'."
    static std::string TransferError(const char* text, CURLcode code, const char* errorBuffer);
    // Takes the certificate default and makes the path absolute when it is used.
    void ResolveCertificatePath(std::wstring& path, bool verify);

    LoggerHandle m_Logger;
    std::thread m_Thread;
    std::uint64_t m_TotalSize = 0;
    std::uint64_t m_TotalDownloadedSize = 0;
    PluginType m_PluginType;
    std::uint64_t m_MaxReceiveSpeed = 0;
    std::wstring m_PackageAddress;
    std::wstring m_MetadataUrl;
    std::wstring m_ArchiveUrl;
    std::wstring m_UserName;
    std::wstring m_Password;

private:
    void ThreadMain();
    void RunQuery(CJob& job);
    void RunDownload(CTransferJob& job, IDownloadJobFields& fields);
    // Fetches the metadata into `metadataFile`, reads it and asks for the archive's length.
    struct PackageProbe;
    PackageProbe ProbePackage(CURL* curl, char* errorBuffer, const std::wstring& metadataFile);
    // True when the probe found the package; otherwise logs why and stores the verdict (none
    // for a refused option).
    bool Found(const PackageProbe& probe, const char* requestFailure, const char* errorBuffer);
    // Runs the archive transfer: pauses and resumes it as the job asks, ends it when the job
    // abandons it and fails it when nothing arrives for the stall limit while it runs.
    CURLcode PerformTransfer(CURL* curl, CDownloadTarget& target, CTransferJob& job);
    // A fresh download stopped before its archive exists: an empty archive to resume into.
    void KeepEmptyArchive(IDownloadJobFields& fields);

    CCurlGlobalUser m_CurlUser;
    // The task's requests share its connections; made on the worker thread.
    CurlMultiHandle m_Multi;
};

} // namespace DAZodOravazore
