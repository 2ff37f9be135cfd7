#include "manager/windowregistry.h"

#include <cstdint>
#include <vector>

#include "common/system/systemutils.h"
#include "platform/registry.h"

using namespace hv::platform;

const char* const WINDOW_SETTINGS_KEY = "SOFTWARE\\Brannoc Games\\Tallyrook";

namespace {

// Opens the settings key for reading; a missing key is created (and then holds no values).
bool OpenForReading(CRegistryKey& key)
{
    const long error =
        key.Open(RegistryHive::CurrentUser, WINDOW_SETTINGS_KEY, RegistryAccess::Read);
    if (error == ERROR_FILE_NOT_FOUND) {
        CRegistryKey created;
        created.Create(RegistryHive::CurrentUser, WINDOW_SETTINGS_KEY);
        return false;
    }
    return error == ERROR_SUCCESS;
}

void ReadBool(const CRegistryKey& key, const char* name, bool& value)
{
    std::uint32_t number = 0;
    std::uint32_t size = sizeof(number);
    if (key.QueryValue(name, nullptr, &number, &size) == ERROR_SUCCESS)
        value = number != 0;
}

} // namespace

WindowSettings ReadWindowSettings()
{
    WindowSettings settings;
    CRegistryKey key;
    if (!OpenForReading(key))
        return settings;
    ReadBool(key, "HideCloseToTrayNotification", settings.HideCloseToTrayNotification);
    ReadBool(key, "CloseToTray", settings.CloseToTray);
    ReadBool(key, "DisplayIconStrings", settings.DisplayIconStrings);
    RegistryValue language;
    if (key.QueryValue("Language", language) == ERROR_SUCCESS)
        settings.Language = language.Text();
    return settings;
}

void WriteWindowSettingBool(const char* valueName, bool value)
{
    CRegistryKey key;
    if (key.Open(RegistryHive::CurrentUser, WINDOW_SETTINGS_KEY, RegistryAccess::ReadWrite) ==
        ERROR_SUCCESS)
        key.SetDword(valueName, value ? 1 : 0);
}

void WriteWindowSettingString(const char* valueName, const std::string& value)
{
    CRegistryKey key;
    if (key.Open(RegistryHive::CurrentUser, WINDOW_SETTINGS_KEY, RegistryAccess::ReadWrite) ==
        ERROR_SUCCESS)
        key.SetString(valueName, value);
}

bool ReadWindowGeometry(QByteArray& geometry)
{
    CRegistryKey key;
    if (!OpenForReading(key))
        return false;
    std::uint32_t size = 0;
    if (key.QueryValue("Geometry", nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
        return false;
    std::vector<std::uint8_t> bytes(size);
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
    return ReadRegistryPath("IPCFolder", true).wstring();
}
