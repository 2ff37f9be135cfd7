#pragma once
// Whether the service can create files in a folder: a folder that exists may still refuse
// them (its permissions, a read-only file system).
#include <string>

namespace DAZodOravazore {

// Creates a file in `folder` that no one else sees and drops it again; false with the reason in
// `why` when the folder refuses it.
bool CanWriteInFolder(const std::wstring& folder, std::string& why);

} // namespace DAZodOravazore
