/*
 * Keeps settings in the current user's hive and reads folder settings from the local machine hive,
 * through the hv::platform registry key wrapper. Each function opens a key, queries or sets one
 * value, closes the key and turns every failure into a false or empty result instead of an
 * exception. Both readers of settings go through OpenForReading, which creates a missing key, so a
 * first run yields the caller's default. The folder readers accept only string values that name an
 * existing directory, and ReadRegistryFolderOrTemp falls back to the temporary folder.
 */
#include "client/registryfunctions.h"

#include <cstdint>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "common/system/conversions.h"
#include "platform/environment.h"
#include "platform/registry.h"

namespace reg = hv::platform;

namespace {

// Opens a key of the current user's hive for reading; a missing key is created. Returns
// true when the caller should read the value, else sets `result` to what it returns.
bool OpenForReading(const char* subKey, reg::CRegistryKey& key, bool& result)
{
    // Cleared first, so a null subKey and any failed open other than a missing key both end in
    // false.
    result = false;
    if (subKey == nullptr) {
        return false;
    }
    const long status = key.Open(reg::RegistryHive::CurrentUser, subKey, reg::RegistryAccess::Read);
    if (status == reg::ERROR_SUCCESS) {
        return true;
    }
    // A missing key is created, and success of that creation becomes the result while the caller
    // skips the read. The value therefore stays at its reset default, but the call still reports
    // true.
    result = status == reg::ERROR_FILE_NOT_FOUND && CreateRegistryKey(subKey);
    return false;
}

bool OpenForWriting(const char* subKey, reg::CRegistryKey& key)
{
    return subKey != nullptr && key.Open(reg::RegistryHive::CurrentUser, subKey,
                                         reg::RegistryAccess::ReadWrite) == reg::ERROR_SUCCESS;
}

} // namespace

bool CreateRegistryKey(const char* subKey)
{
    if (subKey == nullptr) {
        return false;
    }
    reg::CRegistryKey key;
    const bool created = key.Create(reg::RegistryHive::CurrentUser, subKey) == reg::ERROR_SUCCESS;
    key.Close();
    return created;
}

bool DeleteRegistryKeyTree(const char* subKey)
{
    if (subKey == nullptr) {
        return false;
    }
    const long status = reg::DeleteRegistryTree(reg::RegistryHive::CurrentUser, subKey);
    return status == reg::ERROR_SUCCESS || status == reg::ERROR_FILE_NOT_FOUND;
}

bool ReadRegistryBool(const char* subKey, const std::string& valueName, bool& value)
{
    value = false;
    reg::CRegistryKey key;
    bool result = false;
    if (!OpenForReading(subKey, key, result)) {
        return result;
    }
    // Any type up to four bytes: a shorter value fills only the low bytes.
    std::uint32_t number = 0;
    std::uint32_t size = sizeof(number);
    if (key.QueryValue(valueName, nullptr, &number, &size) == reg::ERROR_SUCCESS) {
        value = number != 0;
        result = true;
    }
    key.Close();
    return result;
}

bool WriteRegistryBool(const char* subKey, const std::string& valueName, bool value)
{
    reg::CRegistryKey key;
    if (!OpenForWriting(subKey, key)) {
        return false;
    }
    const bool stored = key.SetDword(valueName, value ? 1 : 0) == reg::ERROR_SUCCESS;
    key.Close();
    return stored;
}

bool ReadRegistryString(const char* subKey, const std::string& valueName, std::string& value)
{
    value.clear();
    reg::CRegistryKey key;
    bool result = false;
    if (!OpenForReading(subKey, key, result)) {
        return result;
    }
    // The first query, with no buffer, only learns the value's size in bytes; the second query
    // fills a buffer of exactly that size.
    std::uint32_t size = 0;
    if (key.QueryValue(valueName, nullptr, nullptr, &size) == reg::ERROR_SUCCESS) {
        std::vector<char> buffer(size, '\0');
        if (key.QueryValue(valueName, nullptr, buffer.data(), &size) == reg::ERROR_SUCCESS) {
            // Up to the first NUL, or the whole value when it holds none.
            std::size_t length = 0;
            // For a stored "abc" plus its NUL, size is 4 and length stops at 3; a value without a
            // terminating NUL is taken whole.
            while (length < size && buffer[length] != '\0') {
                ++length;
            }
            value.assign(buffer.data(), length);
            result = true;
        }
    }
    key.Close();
    return result;
}

bool WriteRegistryString(const char* subKey, const std::string& valueName, const std::string& value)
{
    reg::CRegistryKey key;
    if (!OpenForWriting(subKey, key)) {
        return false;
    }
    const bool stored =
        key.SetValue(valueName, reg::REG_SZ, value.c_str(),
                     static_cast<std::uint32_t>(value.size() + 1)) == reg::ERROR_SUCCESS;
    key.Close();
    return stored;
}

std::wstring ReadRegistryFolder(const char* subKey, const char* valueName)
{
    if (subKey == nullptr || valueName == nullptr) {
        return {};
    }
    reg::CRegistryKey key;
    if (key.Open(reg::RegistryHive::LocalMachine, subKey, reg::RegistryAccess::Read) !=
        reg::ERROR_SUCCESS) {
        return {};
    }
    std::uint32_t type = reg::REG_NONE;
    std::uint32_t size = 0;
    std::string text;
    if (key.QueryValue(valueName, nullptr, nullptr, &size) == reg::ERROR_SUCCESS) {
        // One byte longer than the value, so that the text is always terminated.
        std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
        // The type is learned only from this second query; a failure here resets it, which sends
        // the function to its empty result below.
        if (key.QueryValue(valueName, &type, buffer.data(), &size) == reg::ERROR_SUCCESS) {
            // The extra zero byte guarantees termination, and the text ends at the first NUL
            // inside the value.
            text = buffer.data();
        } else {
            type = reg::REG_NONE;
        }
    }
    key.Close();

    std::string folder;
    if (type == reg::REG_SZ) {
        folder = text;
    } else if (type == reg::REG_EXPAND_SZ) {
        // Environment references in a REG_EXPAND_SZ value are replaced here; any other value type
        // yields an empty result.
        folder = reg::ExpandEnvironmentStrings(text);
    } else {
        return {};
    }
    const std::wstring wide = NarrowToWide(folder);
    boost::system::error_code error;
    // The error_code overload keeps is_directory from throwing, so a missing, inaccessible or
    // non-directory path gives an empty result.
    if (wide.empty() || !boost::filesystem::is_directory(boost::filesystem::path(wide), error)) {
        return {};
    }
    return wide;
}

std::wstring ReadRegistryFolderOrTemp(const char* subKey, const char* valueName)
{
    std::wstring folder = ReadRegistryFolder(subKey, valueName);
    if (folder.empty()) {
        folder = NarrowToWide(WideToNarrow(boost::filesystem::temp_directory_path().wstring()));
    }
    return folder;
}
