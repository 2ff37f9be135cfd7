/*
 * Base class for the libcurl plug-ins. It works out the package, metadata and archive URLs, either
 * from a server address or from saved state, and writes that state back out. It also sets up easy
 * handles with the options every transfer shares. Each start call runs ThreadMain on the worker,
 * which dispatches on m_Task and turns any std::exception into a failed state. The stall time-out
 * is one process-wide atomic, read when each handle is configured, and m_CurlUser keeps libcurl's
 * global state alive while the plug-in exists.
 */
#include "plugins/curlpluginbase.h"

#include <atomic>
#include <regex>
#include <stdexcept>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/system/conversions.h"
#include "common/system/systemutils.h"
#include "packagedownloadservice/jobs/transferjob.h"
#include "plugins/pluginjobfields.h"
#include "plugins/pluginservices.h"

namespace DAZodOravazore {

namespace fs = boost::filesystem;

namespace {

const char* const kUserAgent = "PackageDownload/1.0";

// Process-wide and shared by every plug-in. A change applies only to handles configured after it.
std::atomic<long> g_StallSeconds{60};

const char* TypeName(PluginType type)
{
    switch (type) {
    case PluginType::FTP:
        return "FTP";
    case PluginType::HTTP:
        return "HTTP";
    // Any type other than FTP and HTTP is treated as HTTPS.
    default:
        return "HTTPS";
    }
}

const char* ProtocolName(PluginType type)
{
    switch (type) {
    case PluginType::FTP:
        return "ftp";
    case PluginType::HTTP:
        return "http";
    default:
        return "https";
    }
}

const ServerAddress& RequireAddress(const ServerAddress& server)
{
    // Called inside the initialiser list, so an empty address throws before the base IPlugin is
    // built.
    if (server.m_Address.empty()) {
        throw std::runtime_error("CCURLPluginBase expects an address!");
    }
    return server;
}

// The address already names a package folder when it ends with a UUID.
bool EndsWithUuid(const std::wstring& address)
{
    // The match ignores case. The version digit is not checked, only the variant digit (8, 9, A or
    // B). Example: ".../pkgs/<uuid>" matches and is used as the package folder itself.
    static const std::wregex pattern(
        L".*[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$",
        std::regex::ECMAScript | std::regex::icase);
    return std::regex_match(address, pattern);
}

std::wstring UidText(const CJob* job)
{
    // Without a job the text is empty.
    return job ? NarrowToWide(boost::uuids::to_string(job->GetUID())) : std::wstring();
}

// The address without its last element: "a/b/c" and "a/b/c/" both give "a/b".
std::wstring ParentAddress(std::wstring address)
{
    if (!address.empty() && address.back() == L'/') {
        address.pop_back();
        return address;
    }
    const auto slash = address.find_last_of(L'/');
    return slash == std::wstring::npos ? std::wstring() : address.substr(0, slash);
}

} // namespace

std::string EscapeUrl(std::string url)
{
    std::string escaped;
    escaped.reserve(url.size());
    for (char c : url) {
        // Example: "\\host\dir\a b.zip" becomes "//host/dir/a%20b.zip". No other character is
        // escaped.
        if (c == '\\') {
            escaped += '/';
        } else if (c == ' ') {
            escaped += "%20";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// m_CurlUser(m_Logger) needs m_Logger to be built first, which holds only while m_Logger is
// declared before m_CurlUser.
CCURLPluginBase::CCURLPluginBase(CJob* job, const ServerAddress& server, PluginType type)
    : IPlugin(job, RequireAddress(server)), m_Logger(GetLogger("[PC]")), m_PluginType(type),
      m_CurlUser(m_Logger)
{
    // One trailing "/" names the same folder: a package address that a query answered with
    // serves as a download server as it is.
    std::wstring address = m_ServerAddress.m_Address;
    if (address.size() > 1 && address.back() == L'/') {
        address.pop_back();
    }
    m_PackageAddress =
        EndsWithUuid(address) ? address + L"/" : address + L"/" + UidText(job) + L"/";
    m_MetadataUrl = m_PackageAddress + L"metadata.mrf";
    m_ArchiveUrl = m_PackageAddress + L"archive.zip";
    m_UserName = GetProperty(m_ServerAddress, L"username");
    m_Password = GetProperty(m_ServerAddress, L"password");
    Log(LogLevel::Trace, std::string("Created plugin for protocol ") + TypeName(type));
    Log(LogLevel::Trace, "Address '" + WideToNarrow(m_PackageAddress) + "'");
    Log(LogLevel::Trace, "Metadata '" + WideToNarrow(m_MetadataUrl) + "'");
}

CCURLPluginBase::CCURLPluginBase(CJob* job, const boost::property_tree::wptree& state,
                                 PluginType type)
    : IPlugin(job, state), m_Logger(GetLogger("[PC]")), m_PluginType(type), m_CurlUser(m_Logger)
{
    // A null job is treated as a query, and a query restores no addresses.
    const JobType jobType = job ? job->GetJobType() : JobType::Query;
    if (jobType == JobType::Download) {
        m_MetadataUrl = state.get<std::wstring>(L"remoteAddress");
        m_ArchiveUrl = ParentAddress(m_MetadataUrl) + L"/archive.zip";
        // For downloads the package address is the archive URL, and SaveState writes it back as
        // remoteAddress.
        m_PackageAddress = m_ArchiveUrl;
        const auto localFile = state.get<std::wstring>(L"localAddress");
        CheckResumableLocalFile(job, localFile);
        if (auto* fields = dynamic_cast<IDownloadJobFields*>(job)) {
            fields->SetLocalFile(localFile);
        }
    } else if (jobType == JobType::Upload) {
        m_PackageAddress = state.get<std::wstring>(L"remoteAddress");
    }
    m_UserName = state.get<std::wstring>(L"username", L"");
    m_Password = state.get<std::wstring>(L"password", L"");
    // These two keys have no default, so a state without them makes the ptree get throw. The
    // credentials above default to empty.
    m_TotalDownloadedSize = state.get<std::uint64_t>(L"totalDownloadedSize");
    m_TotalSize = state.get<std::uint64_t>(L"totalSize");
}

CCURLPluginBase::~CCURLPluginBase()
{
    // Runs first during destruction, while the members that ThreadMain uses still exist.
    JoinWorker(m_Thread);
}

void CCURLPluginBase::StartQuery()
{
    // All three start calls run the same ThreadMain, which chooses the work from m_Task.
    StartTask(PluginTask::Query, m_Thread, [this] { ThreadMain(); });
}

void CCURLPluginBase::StartDownload()
{
    StartTask(PluginTask::Download, m_Thread, [this] { ThreadMain(); });
}

void CCURLPluginBase::StartUpload()
{
    StartTask(PluginTask::Upload, m_Thread, [this] { ThreadMain(); });
}

boost::property_tree::wptree CCURLPluginBase::SaveState()
{
    auto state = IPlugin::SaveState();
    state.put(L"remoteAddress", m_PackageAddress);
    const JobType jobType = m_Job ? m_Job->GetJobType() : JobType::Query;
    // localAddress is saved only when the job type and the job's field interface match.
    if (const auto* download = dynamic_cast<const IDownloadJobFields*>(m_Job);
        download && jobType == JobType::Download) {
        state.put(L"localAddress", download->GetLocalFile());
    } else if (const auto* upload = dynamic_cast<const IUploadJobFields*>(m_Job);
               upload && jobType == JobType::Upload) {
        state.put(L"localAddress", upload->GetTemporaryPackageLocation());
    }
    // Empty credentials are left out, and the state constructor reads missing ones as empty.
    if (!m_UserName.empty()) {
        state.put(L"username", m_UserName);
    }
    if (!m_Password.empty()) {
        state.put(L"password", m_Password);
    }
    state.put(L"totalDownloadedSize", m_TotalDownloadedSize);
    state.put(L"totalSize", m_TotalSize);
    // The TLS settings are saved for FTP and HTTPS, not for HTTP.
    if (m_PluginType != PluginType::HTTP) {
        state.put(L"SSL", UsesSSL());
        state.put(L"VerifyPeer", VerifiesPeer());
        state.put(L"CertificatePath", GetCertificatePath());
    }
    return state;
}

CurlEasyHandle CCURLPluginBase::CreateEasyHandle()
{
    CurlEasyHandle curl(curl_easy_init());
    // On failure the returned handle is empty and the plug-in is already marked failed, so the
    // caller must check the handle before using it.
    if (!curl) {
        Log(LogLevel::Error, "Failed to initialize CURL");
        m_State = PluginState::Failed;
        m_FailureReason = PluginFailureReason::TransferFailed;
    }
    return curl;
}

void CCURLPluginBase::SetStallTimeout(std::chrono::seconds timeout)
{
    g_StallSeconds = static_cast<long>(timeout.count());
}

std::chrono::seconds CCURLPluginBase::GetStallTimeout()
{
    return std::chrono::seconds(g_StallSeconds.load());
}

bool CCURLPluginBase::LimitStalls(CURL* curl, bool limit)
{
    // An FTP server that does not answer a command is told by the response time-out, an HTTP
    // server that sends nothing by the low-speed limit, one that never completes a TLS
    // handshake by the connect time-out (0 is libcurl's default for each).
    const long seconds = limit ? g_StallSeconds.load() : 0L;
    // CheckCurlResult returns true on failure, so the && chain stops at the first failing option,
    // and LimitStalls returns true only when all four options are set. Example: with 60 s, a
    // transfer aborts after 60 s below 1 byte per second.
    return !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limit ? 1L : 0L)) &&
           !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, seconds)) &&
           !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds)) &&
           !CheckCurlResult(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, seconds));
}

bool CCURLPluginBase::CheckCurlResult(CURLcode code) const
{
    // Returns true on failure, after logging the code and libcurl's text for it.
    if (code == CURLE_OK) {
        return false;
    }
    Log(LogLevel::Error, "CURL command failed with error " + std::to_string(code) + " (" +
                             curl_easy_strerror(code) + ")");
    return true;
}

void CCURLPluginBase::Log(LogLevel level, const std::string& text) const
{
    ::Log(m_Logger, level, text);
}

std::string CCURLPluginBase::TransferError(const char* text, CURLcode code, const char* errorBuffer)
{
    // The handle's error buffer is used when it holds any text, and libcurl's generic text for the
    // code otherwise.
    return std::string(text) + std::to_string(code) + " '" +
           (errorBuffer && *errorBuffer ? errorBuffer : curl_easy_strerror(code)) + "'.";
}

bool CCURLPluginBase::SetCommonOptions(CURL* curl, char* errorBuffer)
{
    // libcurl writes into errorBuffer during transfers, so the buffer must outlive every use of
    // the handle. The result of this call is not checked.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    if (CheckCurlResult(
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, ProtocolName(m_PluginType)))) {
        return false;
    }
    if (UsesSSL()) {
        const bool verify = VerifiesPeer();
        // CURLUSESSL_ALL makes TLS mandatory, so a server that does not offer it fails the
        // transfer instead of falling back to plain text.
        if (CheckCurlResult(curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL))) ||
            CheckCurlResult(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L))) {
            return false;
        }
        // Without verification the name in the certificate proves nothing either.
        if (!verify && CheckCurlResult(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L))) {
            return false;
        }
        if (verify && CheckCurlResult(curl_easy_setopt(
                          curl, CURLOPT_CAINFO, WideToNarrow(GetCertificatePath()).c_str()))) {
            return false;
        }
    }
    if (!m_UserName.empty() && CheckCurlResult(curl_easy_setopt(
                                   curl, CURLOPT_USERNAME, WideToNarrow(m_UserName).c_str()))) {
        return false;
    }
    if (!m_Password.empty() && CheckCurlResult(curl_easy_setopt(
                                   curl, CURLOPT_PASSWORD, WideToNarrow(m_Password).c_str()))) {
        return false;
    }
    // FTP transfers send no user agent.
    if (m_PluginType != PluginType::FTP &&
        CheckCurlResult(curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent))) {
        return false;
    }
    return true;
}

void CCURLPluginBase::ResolveCertificatePath(std::wstring& path, bool verify)
{
    // The path is left unchanged when TLS or verification is off.
    if (!UsesSSL() || !verify) {
        return;
    }
    fs::path certificate = path.empty() ? GetOwnModuleFolder() / "config" / "certificates.pem"
                                        : fs::path(WideToNarrow(path));
    // Example: "certs/../ca.pem" run from /opt/hv becomes "/opt/hv/ca.pem". An empty path becomes
    // <module folder>/config/certificates.pem.
    certificate = fs::absolute(certificate).lexically_normal();
    path = NarrowToWide(certificate.string());
    Log(LogLevel::Info, "Certificate Path: '" + certificate.string() + "'");
}

void CCURLPluginBase::ThreadMain()
{
    try {
        switch (m_Task) {
        case PluginTask::Query:
            // A query without a job does nothing.
            if (m_Job) {
                RunQuery(*m_Job);
            }
            break;
        case PluginTask::Download: {
            auto* job = dynamic_cast<CTransferJob*>(m_Job);
            auto* fields = dynamic_cast<IDownloadJobFields*>(m_Job);
            // Download and upload need both a transfer job and the matching field interface.
            // Otherwise the throw lands in the catch below, which marks the plug-in failed.
            if (!job || !fields) {
                throw std::runtime_error("The job cannot download");
            }
            RunDownload(*job, *fields);
            break;
        }
        case PluginTask::Upload: {
            auto* job = dynamic_cast<CTransferJob*>(m_Job);
            auto* fields = dynamic_cast<IUploadJobFields*>(m_Job);
            if (!job || !fields) {
                throw std::runtime_error("The job cannot upload");
            }
            RunUpload(*job, *fields);
            break;
        }
        default:
            Log(LogLevel::Error, "Unknown task!");
        }
    } catch (const std::exception& e) {
        // Any std::exception from the task ends here with state Failed and reason UnexpectedError.
        // Exceptions of other types are not caught.
        Log(LogLevel::Error, std::string("Encountered exception: ") + e.what());
        m_State = PluginState::Failed;
        m_FailureReason = PluginFailureReason::UnexpectedError;
    }
}

} // namespace DAZodOravazore
