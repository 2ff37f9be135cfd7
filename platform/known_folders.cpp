/*
 * Resolves the user's home and XDG folders on each call, from the environment first, then from the
 * account entry and fixed subfolders of home.
 */
#include "platform/known_folders.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace hv::platform {
namespace {

// An XDG variable counts only when it holds an absolute path.
boost::filesystem::path XdgFolder(const char* variable, const char* fallbackBelowHome)
{
    const char* value = std::getenv(variable);
    // A relative or empty value is ignored rather than taken against the working directory.
    if (value && value[0] == '/') {
        return value;
    }
    const boost::filesystem::path home = HomeFolder();
    // An unknown home yields an empty path, not a bare relative ".config".
    return home.empty() ? home : home / fallbackBelowHome;
}

} // namespace

boost::filesystem::path HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
        return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the size is indeterminate; 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

boost::filesystem::path UserConfigFolder()
{
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

boost::filesystem::path ProgramDataFolder()
{
    return XdgFolder("XDG_STATE_HOME", ".local/state");
}

} // namespace hv::platform
