#pragma once
// Small services that the plug-in classes share.
#include <string>

#include "packagedownloadservice/records/serveraddress.h"

namespace DAZodOravazore {

// The property of the server entry under `key` (exact, case-sensitive); empty when absent.
std::wstring GetProperty(const ServerAddress& server, const std::wstring& key);

// folder / (a new random UUID's text + extension); the extension includes its dot. The file is
// not created. Throws when the random source fails.
std::wstring MakeUniqueFileName(const std::wstring& folder, const std::string& extension);

} // namespace DAZodOravazore
