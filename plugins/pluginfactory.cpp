/*
 * Chooses a plug-in class by comparing an address case-insensitively with the prefixes from
 * PluginClasses, then creates or restores an instance through that entry's function pointer.
 * Upload requests consider only entries that can upload. Each public function runs inside Make,
 * which turns a std::exception into a logged error and a null result. An unmatched address or a
 * null maker is also logged and gives null. IsSameAddressKind uses the same prefix test to decide
 * whether two addresses belong to one kind.
 */
#include "plugins/pluginfactory.h"

#include <exception>

#include <boost/property_tree/ptree.hpp>

#include "common/logging/logger.h"
#include "plugins/pluginclasses.h"

namespace DAZodOravazore {

namespace {

// The factory's logger is taken for one message and released at once.
void FactoryError(const std::string& text)
{
    LoggerHandle logger = GetLogger("[PF]");
    LogError(logger, text.c_str());
    ReleaseLogger(logger);
}

wchar_t AsciiLower(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Prefixes are ASCII; the comparison folds ASCII letters only.
bool StartsWith(const std::wstring& address, const wchar_t* prefix)
{
    for (std::size_t index = 0; prefix[index] != L'\0'; ++index) {
        if (index >= address.size() || AsciiLower(address[index]) != AsciiLower(prefix[index])) {
            return false;
        }
    }
    return true;
}

const PluginClass* FindClass(const std::wstring& address, bool upload)
{
    for (const PluginClass& entry : PluginClasses()) {
        if (upload && !entry.uploads) {
            continue;
        }
        if (StartsWith(address, entry.prefix)) {
            return &entry;
        }
    }
    return nullptr;
}

template <typename Build> std::unique_ptr<IPlugin> Make(const char* exceptionText, Build build)
{
    try {
        return build();
    } catch (const std::exception& e) {
        // Each text ends in a quote, so e.what() appears quoted in the log. Only std::exception is
        // caught here.
        FactoryError(std::string(exceptionText) + e.what() + "'");
        return nullptr;
    }
}

std::unique_ptr<IPlugin> CreatePlugin(CJob* job, const ServerAddress& server, bool upload)
{
    const PluginClass* found = FindClass(server.m_Address, upload);
    if (!found || !found->create) {
        FactoryError("Unknown network protocol!");
        return nullptr;
    }
    return found->create(job, server);
}

std::unique_ptr<IPlugin> RestorePlugin(CJob* job, const boost::property_tree::wptree& state,
                                       bool upload)
{
    // A missing "remoteAddress" makes get throw, and Make logs that under the caller's text.
    const PluginClass* found = FindClass(state.get<std::wstring>(L"remoteAddress"), upload);
    if (!found || !found->restore) {
        FactoryError("Unknown network protocol!");
        return nullptr;
    }
    return found->restore(job, state);
}

const char* const kQueryException = "Exception creating query plugin! '";
const char* const kDownloadException = "Exception creating download plugin! '";
const char* const kUploadException = "Exception creating upload plugin! '";

} // namespace

std::unique_ptr<IPlugin> CreateQueryPlugin(CJob* job, const ServerAddress& server)
{
    // Query and download take the same non-upload path; only the logged text differs.
    return Make(kQueryException, [&] { return CreatePlugin(job, server, false); });
}

std::unique_ptr<IPlugin> CreateDownloadPlugin(CJob* job, const ServerAddress& server)
{
    return Make(kDownloadException, [&] { return CreatePlugin(job, server, false); });
}

std::unique_ptr<IPlugin> CreateUploadPlugin(CJob* job, const ServerAddress& server)
{
    return Make(kUploadException, [&] { return CreatePlugin(job, server, true); });
}

std::unique_ptr<IPlugin> RestoreDownloadPlugin(CJob* job, const boost::property_tree::wptree& state)
{
    return Make(kDownloadException, [&] { return RestorePlugin(job, state, false); });
}

std::unique_ptr<IPlugin> RestoreUploadPlugin(CJob* job, const boost::property_tree::wptree& state)
{
    return Make(kUploadException, [&] { return RestorePlugin(job, state, true); });
}

bool IsSameAddressKind(const std::wstring& first, const std::wstring& second)
{
    if (StartsWith(first, L"\\\\")) {
        return StartsWith(second, L"\\\\");
    }
    if (StartsWith(first, L"dummy://")) {
        return StartsWith(second, L"dummy://");
    }
    if (StartsWith(first, L"ftp://") || StartsWith(first, L"http://") ||
        StartsWith(first, L"https://")) {
        return StartsWith(first, L"ftp://") && StartsWith(second, L"ftp://");
    }
    FactoryError("Unknown network protocol!");
    return false;
}

} // namespace DAZodOravazore
