/*
 * Reads and writes the main window's settings and saved geometry under one key of the current
 * user's hive, and reads the message-queue folder from a separate configuration key. Plain values
 * go through the shared registry helpers, while the binary geometry goes through a CRegistryKey.
 * ReadWindowGeometry reaches the key through OpenForReading, so on a first run it returns false
 * and leaves an empty key behind. WriteWindowGeometry opens the key without creating it and fails
 * when the key is absent.
 */
#include "manager/windowregistry.h"

#include <cstdint>
#include <vector>

#include "client/registryfunctions.h"
#include "platform/registry.h"

using namespace hv::platform;

const char* const WINDOW_SETTINGS_KEY = "SOFTWARE\\Brannoc Games\\Tallyrook";

namespace {

// Only ReadIPCFolderSetting uses this key, which is separate from the window settings key.
const char* const CONFIGURATION_KEY = "SOFTWARE\\Brannoc Games\\Configuration\\4.1\\";

// Opens the settings key for reading; a missing key is created (and then holds no values).
bool OpenForReading(CRegistryKey& key)
{
    const long error =
        key.Open(RegistryHive::CurrentUser, WINDOW_SETTINGS_KEY, RegistryAccess::Read);
    // A newly created key holds no values, so the caller reports nothing read even though the key
    // now exists for later writes.
    if (error == ERROR_FILE_NOT_FOUND) {
        CreateRegistryKey(WINDOW_SETTINGS_KEY);
        return false;
    }
    return error == ERROR_SUCCESS;
}

} // namespace

WindowSettings ReadWindowSettings()
{
    WindowSettings settings;
    ReadRegistryBool(WINDOW_SETTINGS_KEY, "HideCloseToTrayNotification",
                     settings.HideCloseToTrayNotification);
    ReadRegistryBool(WINDOW_SETTINGS_KEY, "CloseToTray", settings.CloseToTray);
    ReadRegistryBool(WINDOW_SETTINGS_KEY, "DisplayIconStrings", settings.DisplayIconStrings);
    ReadRegistryString(WINDOW_SETTINGS_KEY, "Language", settings.Language);
    return settings;
}

void WriteWindowSettingBool(const char* valueName, bool value)
{
    WriteRegistryBool(WINDOW_SETTINGS_KEY, valueName, value);
}

void WriteWindowSettingString(const char* valueName, const std::string& value)
{
    WriteRegistryString(WINDOW_SETTINGS_KEY, valueName, value);
}

bool ReadWindowGeometry(QByteArray& geometry)
{
    CRegistryKey key;
    if (!OpenForReading(key))
        return false;
    std::uint32_t size = 0;
    // The first query passes no buffer and only learns the value's size; a zero-length value
    // counts as no saved geometry.
    if (key.QueryValue("Geometry", nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return false;
    std::vector<std::uint8_t> bytes(size);
    // The second query fills the buffer and sets size to the bytes actually returned.
    if (key.QueryValue("Geometry", nullptr, bytes.data(), &size) != ERROR_SUCCESS)
        return false;
    geometry = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(size));
    return true;
}

bool WriteWindowGeometry(const QByteArray& geometry)
{
    CRegistryKey key;
    if (key.Open(RegistryHive::CurrentUser, WINDOW_SETTINGS_KEY, RegistryAccess::ReadWrite) !=
        ERROR_SUCCESS)
        return false;
    const std::vector<std::uint8_t> bytes(geometry.begin(), geometry.end());
    return key.SetBinary("Geometry", bytes) == ERROR_SUCCESS;
}

std::wstring ReadIPCFolderSetting()
{
    return ReadRegistryFolder(CONFIGURATION_KEY, "IPCFolder");
}
