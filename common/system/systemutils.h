#pragma once
// The service's contact with the operating system and the file system.
#include <cstdint>
#include <string>

#include <boost/filesystem/path.hpp>

// The system temporary folder; throws std::runtime_error with the error text.
boost::filesystem::path GetTemporaryFolder();

// True when the volume of `path` has at least `required` bytes available to the caller;
// `available` is set whenever nothing is thrown.
bool CheckFreeDiskSpace(boost::filesystem::path path, std::uint64_t required,
                        std::uint64_t& available);

// Throws std::runtime_error: `text` followed by `code` as an unsigned decimal number.
[[noreturn]] void ThrowWindowsError(const char* text, int code);

// A path from the machine-wide configuration key of the registry; empty when the key or
// value is missing, has another type, or (with mustBeDirectory) names no existing folder.
boost::filesystem::path ReadRegistryPath(const char* valueName, bool mustBeDirectory);

// Opens a file or folder tree to the local users group; false on the first failure.
bool GrantUsersFullAccess(const std::wstring& path);

// Creates (or truncates) the file and gives it exactly `size` bytes.
void CreateFileOfSize(const boost::filesystem::path& path, std::uint64_t size);

// Handle of the module that contains this code (the program itself); null on failure.
const void* GetOwnModuleHandle();
// Folder of the program file; throws "GetModuleFileName failed with error %d\n".
boost::filesystem::path GetOwnModuleFolder();

// True when `path` names an existing folder; a failed lookup logs one warning.
bool IsDirectory(const char* path);
