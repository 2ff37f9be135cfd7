#pragma once
// The application's registry functions: settings in the current user's hive, two folders
// read from the machine-wide configuration key. None throws a registry failure; each
// reports it in its result.
#include <string>

// Creates (or opens) the key in the current user's hive; true when it exists now.
bool CreateRegistryKey(const char* subKey);
// Deletes the key with all its values and subkeys from the current user's hive; true when
// the key is gone (also when it did not exist).
bool DeleteRegistryKeyTree(const char* subKey);

// `value` is reset first. A missing key is created and the result of that creation is
// returned, so the caller keeps its default.
bool ReadRegistryBool(const char* subKey, const std::string& valueName, bool& value);
bool ReadRegistryString(const char* subKey, const std::string& valueName, std::string& value);

// Need an existing key; they do not create it.
bool WriteRegistryBool(const char* subKey, const std::string& valueName, bool value);
bool WriteRegistryString(const char* subKey, const std::string& valueName,
                         const std::string& value);

// A REG_SZ or REG_EXPAND_SZ value of the local machine hive that names an existing folder;
// empty otherwise.
std::wstring ReadRegistryFolder(const char* subKey, const char* valueName);
// As ReadRegistryFolder, else the system's temporary folder; throws the file system's error
// when that cannot be determined.
std::wstring ReadRegistryFolderOrTemp(const char* subKey, const char* valueName);
