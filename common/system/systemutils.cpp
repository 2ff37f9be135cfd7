/*
 * Wraps operating-system services behind the platform layer: the temporary and module folders,
 * free disk space, registry paths, access grants, files created at a given size, and folder
 * checks. Failures that come with a numeric code become std::runtime_error, through
 * ThrowWindowsError or FormatString. Lookups that may simply find nothing return an empty path or
 * false instead of throwing.
 */
#include "common/system/systemutils.h"

#include <cerrno>
#include <stdexcept>

#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include "common/logging/logger.h"
#include "common/system/conversions.h"
#include "common/system/formatstring.h"
#include "platform/environment.h"
#include "platform/file_of_size.h"
#include "platform/group_access.h"
#include "platform/module_path.h"
#include "platform/registry.h"

namespace {
const char* const kConfigurationKey = "SOFTWARE\\Brannoc Games\\Configuration\\4.1\\";
}

boost::filesystem::path GetTemporaryFolder()
{
    return boost::filesystem::temp_directory_path();
}

bool CheckFreeDiskSpace(boost::filesystem::path path, std::uint64_t required,
                        std::uint64_t& available)
{
    // This overload of space() throws on failure, and then `available` is left unchanged.
    available = boost::filesystem::space(path).available;
    return available >= required;
}

void ThrowWindowsError(const char* text, int code)
{
    // The code is printed unsigned, so a negative code such as -1 appears as 4294967295 when
    // unsigned is 32 bits wide.
    throw std::runtime_error(FormatString("%s%u", text ? text : "", static_cast<unsigned>(code)));
}

boost::filesystem::path ReadRegistryPath(const char* valueName, bool mustBeDirectory)
{
    using namespace hv::platform;
    CRegistryKey key;
    // A null name returns before the key is opened. The key is opened under the local-machine hive
    // with read access only.
    if (!valueName || key.Open(RegistryHive::LocalMachine, kConfigurationKey,
                               RegistryAccess::Read) != ERROR_SUCCESS) {
        return {};
    }
    RegistryValue value;
    if (key.QueryValue(valueName, value) != ERROR_SUCCESS) {
        return {};
    }
    std::string text;
    // Only the two string types are accepted. Any other type leaves `text` empty, so the function
    // returns an empty path.
    if (value.type == REG_SZ) {
        text = value.Text();
    } else if (value.type == REG_EXPAND_SZ) {
        // Expandable strings have their environment-variable references replaced before they are
        // used as a path.
        text = ExpandEnvironmentStrings(value.Text());
    }
    if (text.empty()) {
        return {};
    }
    boost::filesystem::path path(text);
    // The folder check is made only when the caller asks for it. A path that names a file, or
    // nothing at all, then gives an empty result.
    if (mustBeDirectory && !boost::filesystem::is_directory(path)) {
        return {};
    }
    return path;
}

bool GrantUsersFullAccess(const std::wstring& path)
{
    return hv::platform::GrantGroupAccess(WideToNarrow(path), hv::platform::UsersGroupName());
}

void CreateFileOfSize(const boost::filesystem::path& path, std::uint64_t size)
{
    using Step = hv::platform::FileOfSizeResult::Step;
    const hv::platform::FileOfSizeResult result = hv::platform::MakeFileOfSize(path, size);
    // Each failed step throws with its own message. When no step failed, the function returns
    // normally.
    if (result.failed == Step::Create) {
        ThrowWindowsError("CreateFile failed with ", result.error);
    }
    if (result.failed == Step::Resize) {
        ThrowWindowsError("SetEndOfFile failed with ", result.error);
    }
}

const void* GetOwnModuleHandle()
{
    return hv::platform::OwnModuleBase();
}

boost::filesystem::path GetOwnModuleFolder()
{
    int error = 0;
    const boost::filesystem::path program = hv::platform::OwnExecutablePath(error);
    // An empty path signals failure, and `error` holds the platform's code.
    if (program.empty()) {
        throw std::runtime_error(FormatString("GetModuleFileName failed with error %d\n", error));
    }
    return program.parent_path();
}

bool IsDirectory(const char* path)
{
    if (!path) {
        return false;
    }
    struct stat status
    {
    };
    if (::stat(path, &status) != 0) {
        // errno is saved at once, because building the log text allocates memory and that could
        // change it.
        const int error = errno;
        LogServiceMessage(40, ("Could not look up file attributes for '" + std::string(path) +
                               "'. Error code: " + std::to_string(error))
                                  .c_str());
        return false;
    }
    return S_ISDIR(status.st_mode);
}
