/*
 * Implements the registry calls over hive text files. A CRegistryKey records only the hive file,
 * the normalized key path and its access. Every query loads the hive through LoadHiveDocument.
 * Every write goes through UpdateHiveFile with a callback that edits the parsed CRegistryDocument,
 * sets `changed` and returns the result code. The hive file is resolved from the environment on
 * each Open, Create and DeleteRegistryTree call, and paths are normalized before any file access,
 * so a bad path fails without a read.
 */
#include "platform/registry.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/known_folders.h"
#include "platform/registry_document.h"
#include "platform/registry_file.h"

namespace hv::platform {

using registry_detail::CRegistryDocument;

namespace {

boost::filesystem::path FromEnvironment(const char* variable)
{
    const char* value = std::getenv(variable);
    // An unset variable and an empty one both give an empty path, which callers take as a request
    // for the default file.
    return value && value[0] != '\0' ? boost::filesystem::path(value) : boost::filesystem::path();
}

// The hive, and whether `key` exists in it.
long ReadKey(const boost::filesystem::path& file, const std::string& key,
             std::shared_ptr<const CRegistryDocument>& document, bool& exists)
{
    const long error = registry_detail::LoadHiveDocument(file, document);
    // `document` is dereferenced only when loading succeeded; on failure `exists` stays false and
    // the load error is returned.
    exists = error == ERROR_SUCCESS && document->KeyExists(key);
    return error;
}

} // namespace

std::string RegistryValue::Text() const
{
    if (data.empty()) {
        return {};
    }
    const auto* bytes = reinterpret_cast<const char*>(data.data());
    // strnlen is bounded by the data size, so a value without a NUL yields all its bytes. Data a,
    // b, 0 gives "ab", and binary data stops at its first zero byte.
    return std::string(bytes, strnlen(bytes, data.size()));
}

boost::filesystem::path RegistryHiveFile(RegistryHive hive)
{
    if (hive == RegistryHive::LocalMachine) {
        const boost::filesystem::path file = FromEnvironment("HV_REGISTRY_HKLM");
        return file.empty() ? "/etc/harrowvane/registry-machine.ini" : file;
    }
    const boost::filesystem::path file = FromEnvironment("HV_REGISTRY_HKCU");
    return file.empty() ? UserConfigFolder() / "harrowvane" / "registry-user.ini" : file;
}

long CRegistryKey::Open(RegistryHive hive, const std::string& subKey, RegistryAccess access)
{
    // Closing first means a failed Open leaves the object closed rather than still on its previous
    // key.
    Close();
    std::string key;
    if (!registry_detail::NormalizeKeyPath(subKey, key)) {
        return ERROR_INVALID_PARAMETER;
    }
    const boost::filesystem::path file = RegistryHiveFile(hive);
    std::shared_ptr<const CRegistryDocument> document;
    bool exists = false;
    if (const long error = ReadKey(file, key, document, exists); error != ERROR_SUCCESS) {
        return error;
    }
    if (!exists) {
        return ERROR_FILE_NOT_FOUND;
    }
    // Only ReadWrite makes the key writable; Set and Delete calls on a key opened for Read return
    // ERROR_ACCESS_DENIED.
    Assign(file, hive, key, access == RegistryAccess::ReadWrite);
    return ERROR_SUCCESS;
}

long CRegistryKey::Create(RegistryHive hive, const std::string& subKey)
{
    Close();
    std::string key;
    if (!registry_detail::NormalizeKeyPath(subKey, key)) {
        return ERROR_INVALID_PARAMETER;
    }
    const boost::filesystem::path file = RegistryHiveFile(hive);
    const long error = registry_detail::UpdateHiveFile(
        file, hive == RegistryHive::CurrentUser, [&](CRegistryDocument& document, bool& changed) {
            // AddKey reports false when the key already has a section, so Create on an existing
            // key still succeeds and opens it.
            changed = document.AddKey(key);
            return ERROR_SUCCESS;
        });
    if (error != ERROR_SUCCESS) {
        return error;
    }
    Assign(file, hive, key, true);
    return ERROR_SUCCESS;
}

void CRegistryKey::Assign(const boost::filesystem::path& file, RegistryHive hive,
                          const std::string& key, bool writable)
{
    m_File = file;
    m_Hive = hive;
    m_Key = key;
    m_Writable = writable;
    m_Open = true;
}

void CRegistryKey::Close()
{
    m_File.clear();
    m_Key.clear();
    m_Writable = false;
    m_Open = false;
}

long CRegistryKey::QueryValue(const std::string& name, RegistryValue& value) const
{
    // Cleared first, so every failure path leaves an empty REG_NONE value.
    value = {};
    if (!m_Open) {
        return ERROR_INVALID_HANDLE;
    }
    std::shared_ptr<const CRegistryDocument> document;
    bool exists = false;
    if (const long error = ReadKey(m_File, m_Key, document, exists); error != ERROR_SUCCESS) {
        return error;
    }
    if (!exists) {
        // The key existed when it was opened, but its section and every subkey section are gone
        // now.
        return ERROR_KEY_DELETED;
    }
    std::string valueText;
    if (!document->FindValue(m_Key, name, valueText)) {
        return ERROR_FILE_NOT_FOUND;
    }
    const long error = registry_detail::ParseValue(valueText, value);
    if (error != ERROR_SUCCESS) {
        // Reset so that a failed parse hands back no type or bytes beside ERROR_INVALID_DATA.
        value = {};
    }
    return error;
}

long CRegistryKey::QueryValue(const std::string& name, std::uint32_t* type, void* data,
                              std::uint32_t* size) const
{
    // A buffer with no size to bound it is rejected before the file is read.
    if (data && !size) {
        return ERROR_INVALID_PARAMETER;
    }
    RegistryValue value;
    if (const long error = QueryValue(name, value); error != ERROR_SUCCESS) {
        return error;
    }
    if (type) {
        *type = value.type;
    }
    const auto needed = static_cast<std::uint32_t>(value.data.size());
    // With no size pointer only the type is reported; `data` is null here, as checked above.
    if (!size) {
        return ERROR_SUCCESS;
    }
    // Example: a REG_DWORD queried with *size 2 sets *size to 4 and returns ERROR_MORE_DATA
    // without copying. With *size 8 it copies 4 bytes and sets *size to 4.
    const std::uint32_t capacity = *size;
    *size = needed;
    if (!data) {
        return ERROR_SUCCESS;
    }
    if (capacity < needed) {
        return ERROR_MORE_DATA;
    }
    // An empty vector's data pointer may be null, so the copy is skipped for an empty value.
    if (needed > 0) {
        std::memcpy(data, value.data.data(), needed);
    }
    return ERROR_SUCCESS;
}

long CRegistryKey::SetValue(const std::string& name, std::uint32_t type, const void* data,
                            std::uint32_t size) const
{
    if (!m_Open) {
        return ERROR_INVALID_HANDLE;
    }
    if (!m_Writable) {
        return ERROR_ACCESS_DENIED;
    }
    if (!data && size > 0) {
        return ERROR_INVALID_PARAMETER;
    }
    // The name and data are checked and formatted before the hive is touched, so invalid input
    // never starts a write.
    std::string text;
    if (!registry_detail::IsValidValueName(name)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (const long error =
            registry_detail::FormatValue(type, static_cast<const std::uint8_t*>(data), size, text);
        error != ERROR_SUCCESS) {
        return error;
    }
    return registry_detail::UpdateHiveFile(m_File, m_Hive == RegistryHive::CurrentUser,
                                           [&](CRegistryDocument& document, bool& changed) -> long {
                                               // Checked again inside the update, because another
                                               // process may have deleted the key since it was
                                               // opened.
                                               if (!document.KeyExists(m_Key)) {
                                                   return ERROR_KEY_DELETED;
                                               }
                                               changed = document.SetValue(m_Key, name, text);
                                               return ERROR_SUCCESS;
                                           });
}

long CRegistryKey::SetString(const std::string& name, const std::string& text,
                             std::uint32_t type) const
{
    // Only text types are accepted. The size includes the terminating NUL, which FormatValue
    // strips.
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return ERROR_INVALID_PARAMETER;
    }
    return SetValue(name, type, text.c_str(), static_cast<std::uint32_t>(text.size() + 1));
}

long CRegistryKey::SetDword(const std::string& name, std::uint32_t number) const
{
    // Little-endian whatever the host order: 0x01020304 becomes the bytes 04 03 02 01.
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
        static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
    return SetValue(name, REG_DWORD, bytes, sizeof bytes);
}

long CRegistryKey::SetBinary(const std::string& name, const std::vector<std::uint8_t>& bytes) const
{
    return SetValue(name, REG_BINARY, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

long CRegistryKey::DeleteValue(const std::string& name) const
{
    if (!m_Open) {
        return ERROR_INVALID_HANDLE;
    }
    if (!m_Writable) {
        return ERROR_ACCESS_DENIED;
    }
    return registry_detail::UpdateHiveFile(m_File, m_Hive == RegistryHive::CurrentUser,
                                           [&](CRegistryDocument& document, bool& changed) -> long {
                                               if (!document.KeyExists(m_Key)) {
                                                   return ERROR_KEY_DELETED;
                                               }
                                               changed = document.DeleteValue(m_Key, name);
                                               // DeleteValue found no such line, so nothing changed
                                               // and the missing value is reported.
                                               return changed ? ERROR_SUCCESS
                                                              : ERROR_FILE_NOT_FOUND;
                                           });
}

long DeleteRegistryTree(RegistryHive hive, const std::string& subKey)
{
    std::string key;
    // An empty normalized path is the hive root, which cannot be deleted; a path made only of
    // separators normalizes to empty as well.
    if (!registry_detail::NormalizeKeyPath(subKey, key) || key.empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    const boost::filesystem::path file = RegistryHiveFile(hive);
    std::shared_ptr<const CRegistryDocument> document;
    bool exists = false;
    // Existence is checked with a read first, so a missing key is reported before any update is
    // attempted.
    if (const long error = ReadKey(file, key, document, exists);
        error != ERROR_SUCCESS || !exists) {
        return error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND;
    }
    return registry_detail::UpdateHiveFile(file, hive == RegistryHive::CurrentUser,
                                           [&](CRegistryDocument& document, bool& changed) -> long {
                                               // A false result here covers a key whose sections
                                               // vanished between the read above and this update.
                                               changed = document.DeleteTree(key);
                                               return changed ? ERROR_SUCCESS
                                                              : ERROR_FILE_NOT_FOUND;
                                           });
}

void SetRegistryWarningLog(void (*log)(const char* line))
{
    registry_detail::SetWarningLog(log);
}

} // namespace hv::platform
