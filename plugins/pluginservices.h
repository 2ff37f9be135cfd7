#pragma once
// Small services that the plug-in classes share.
#include <string>

#include "packagedownloadservice/records/serveraddress.h"

namespace DAZodOravazore {

class CJob;

// The property of the server entry under `key` (exact, case-sensitive); empty when absent.
std::wstring GetProperty(const ServerAddress& server, const std::wstring& key);

// Checks the local archive that a resumed download is to write into: a regular file, not a
// link, and, when the job knows its temporary folder, directly inside that folder (the folder
// itself reached by whatever path the job names). Throws "No locally downloaded file to resume
// from!" otherwise.
void CheckResumableLocalFile(const CJob* job, const std::wstring& localFile);

// folder / (a new random UUID's text + extension); the extension includes its dot. The file is
// not created. Throws when the random source fails.
std::wstring MakeUniqueFileName(const std::wstring& folder, const std::string& extension);

} // namespace DAZodOravazore
