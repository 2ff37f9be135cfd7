/*
 * Counts the live CCurlGlobalUser objects, so libcurl's process-wide setup runs for the first one
 * and its cleanup for the last. The count and both calls are guarded by one mutex.
 */
#include "plugins/curlglobal.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

#include <curl/curl.h>

namespace DAZodOravazore {

namespace {

std::mutex& GlobalMutex()
{
    // A function-local static, so the mutex is built on first use, before any constructor can lock
    // it.
    static std::mutex mutex;
    return mutex;
}

std::int64_t g_Users = 0; // guarded by GlobalMutex()

void LogFeatures(const LoggerHandle& logger)
{
    Log(logger, LogLevel::Trace, curl_version());
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    if (!info) {
        return;
    }
    const struct
    {
        int bit;
        const char* text;
    } features[] = {{CURL_VERSION_SSL, "SSL supported"},
                    {CURL_VERSION_IPV6, "IPV6 supported"},
                    {CURL_VERSION_LARGEFILE, "Largefile supported"},
                    {CURL_VERSION_IDN, "IDN supported"}};
    for (const auto& feature : features) {
        if (info->features & feature.bit) {
            Log(logger, LogLevel::Trace, feature.text);
        }
    }
    if (info->cainfo && *info->cainfo) {
        Log(logger, LogLevel::Trace, std::string("CA bundle '") + info->cainfo + "'");
    }
    if (info->capath && *info->capath) {
        Log(logger, LogLevel::Trace, std::string("CA bundle folder '") + info->capath + "'");
    }
}

} // namespace

CCurlGlobalUser::CCurlGlobalUser(const LoggerHandle& logger) : m_Logger(logger)
{
    std::lock_guard<std::mutex> lock(GlobalMutex());
    if (g_Users == 0) {
        if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
            // Thrown before the count is raised, so a failed setup leaves the count at zero and
            // the next user tries setup again.
            throw std::runtime_error("Failed to initialize CURL");
        }
        // Features are logged once for each setup, not once for each user.
        LogFeatures(m_Logger);
    }
    ++g_Users;
}

CCurlGlobalUser::~CCurlGlobalUser()
{
    // m_Logger is a reference, so the logger given to the constructor must outlive this object for
    // the last user's "Shut down CURL" line.
    std::lock_guard<std::mutex> lock(GlobalMutex());
    if (--g_Users == 0) {
        curl_global_cleanup();
        Log(m_Logger, LogLevel::Trace, "Shut down CURL");
    }
}

} // namespace DAZodOravazore
