#pragma once
// File-backed registry with the semantics of the Windows registry calls that the programs
// make.
//
// Each hive is one human-editable UTF-8 text file:
//   LocalMachine: $HV_REGISTRY_HKLM, default /etc/harrowvane/registry-machine.ini
//   CurrentUser:  $HV_REGISTRY_HKCU, default ${XDG_CONFIG_HOME:-~/.config}/harrowvane/
//                 registry-user.ini
// resolved when a key is opened (never cached, so tests and static initialisers see the
// environment of the moment). Sections are key paths, each value is one line
// "Name=TYPE:data":
//   [SOFTWARE\Vendor\Product]
//   Folder=REG_SZ:/srv/data          text verbatim to the end of the line
//   Queue=REG_EXPAND_SZ:%HOME%/ipc   expanded by the reader (ExpandEnvironmentStrings)
//   Flag=REG_DWORD:1                 unsigned decimal
//   Blob=REG_BINARY:01d9d0cb         hex
// Blank lines and lines starting with ';' or '#' are comments and survive every write. A line
// that starts with '[' but is no whole "[key]" header is reported as a warning (see
// SetRegistryWarningLog); the values below it belong to no key until the next header.
// Key paths are separated by '\' (empty components and a trailing '\' are ignored); key
// and value names compare case-insensitively (ASCII). A key exists when its section is in
// the file or when a section of one of its subkeys is.
//
// Every call returns a Windows error code (RegistryError). Writers take an advisory lock on
// "<hive file>.lock", rewrite the whole file into a temporary file beside it and rename it
// into place, so a reader never sees half a file and concurrent writers do not lose each
// other's changes. A hive file is read and parsed once and again only after it changed
// (another file, size or time stamps), so repeated lookups in a large file stay cheap.
// Missing folders of the hive file are created on the first write; a new
// current-user file is private to its owner (0600).
//
// Typical uses:
//   CRegistryKey key;
//   if (key.Open(RegistryHive::LocalMachine, "SOFTWARE\\Vendor\\Config\\", RegistryAccess::Read)
//       == ERROR_SUCCESS) { RegistryValue value; key.QueryValue("Folder", value); }
//   key.Create(RegistryHive::CurrentUser, "SOFTWARE\\Vendor\\App");
//   key.SetDword("CloseToTray", 1);
//   DeleteRegistryTree(RegistryHive::CurrentUser, "SOFTWARE\\Vendor\\App\\Hosts\\1");
#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace hv::platform {

enum class RegistryHive
{
    LocalMachine,
    CurrentUser
};

enum class RegistryAccess
{
    Read,
    ReadWrite
};

// Value types, numbered as on Windows.
enum RegistryType : std::uint32_t
{
    REG_NONE = 0,
    REG_SZ = 1,
    REG_EXPAND_SZ = 2,
    REG_BINARY = 3,
    REG_DWORD = 4
};

// Results, numbered as the Windows error codes that callers test.
enum RegistryError : long
{
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,     // key or value missing
    ERROR_ACCESS_DENIED = 5,      // the hive file (or its lock) cannot be read or written;
                                  // a write through a key opened for reading
    ERROR_INVALID_HANDLE = 6,     // the key object is not open
    ERROR_INVALID_DATA = 13,      // a value line of the file cannot be parsed
    ERROR_INVALID_PARAMETER = 87, // a name or value the file cannot hold (line break, '=',
                                  // text after a NUL, a REG_DWORD not of 4 bytes, ...)
    ERROR_MORE_DATA = 234,        // the caller's buffer is too small; the size is reported
    ERROR_CANTREAD = 1012,        // other failures reading the hive file
    ERROR_CANTWRITE = 1013,       // other failures writing the hive file
    ERROR_KEY_DELETED = 1018      // the open key has been deleted since
};

// A value as stored: REG_SZ and REG_EXPAND_SZ data are the UTF-8 text with one terminating
// NUL, REG_DWORD 4 little-endian bytes, REG_BINARY the bytes.
struct RegistryValue
{
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> data;

    // The text up to the first NUL (any type).
    std::string Text() const;
};

// The file of a hive, resolved from the environment now.
boost::filesystem::path RegistryHiveFile(RegistryHive hive);

// An open key: the hive file and the key path, nothing else, so it holds no system
// resource; every call re-reads the file and sees changes made by other processes.
class CRegistryKey
{
public:
    // Opens an existing key: ERROR_SUCCESS or ERROR_FILE_NOT_FOUND (or a read failure).
    long Open(RegistryHive hive, const std::string& subKey, RegistryAccess access);
    // Opens the key for reading and writing, creating it first when missing.
    long Create(RegistryHive hive, const std::string& subKey);
    void Close();
    bool IsOpen() const { return m_Open; }

    // As RegQueryValueEx: `type` and `size` may be null. With `data` null only the size is
    // reported; when *size is smaller than the value, *size becomes the needed size and
    // ERROR_MORE_DATA is returned (nothing copied).
    long QueryValue(const std::string& name, std::uint32_t* type, void* data,
                    std::uint32_t* size) const;
    long QueryValue(const std::string& name, RegistryValue& value) const;

    // As RegSetValueEx; needs RegistryAccess::ReadWrite. Text types take the text with or
    // without its terminating NUL.
    long SetValue(const std::string& name, std::uint32_t type, const void* data,
                  std::uint32_t size) const;
    long SetString(const std::string& name, const std::string& text,
                   std::uint32_t type = REG_SZ) const;
    long SetDword(const std::string& name, std::uint32_t number) const;
    long SetBinary(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

    long DeleteValue(const std::string& name) const;

private:
    void Assign(const boost::filesystem::path& file, RegistryHive hive, const std::string& key,
                bool writable);

    boost::filesystem::path m_File;
    RegistryHive m_Hive = RegistryHive::CurrentUser;
    std::string m_Key;
    bool m_Writable = false;
    bool m_Open = false;
};

// Deletes the key with all its values and subkeys: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when
// the key does not exist, ERROR_INVALID_PARAMETER for the root of the hive.
long DeleteRegistryTree(RegistryHive hive, const std::string& subKey);

// Where problems found in a hive file (a malformed section header) are reported, one line
// each, as warnings; the platform layer has no logger of its own, so a program installs one.
// Null, the default: standard error.
void SetRegistryWarningLog(void (*log)(const char* line));

} // namespace hv::platform
