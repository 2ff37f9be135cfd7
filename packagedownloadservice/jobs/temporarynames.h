#pragma once
// The names that jobs and plug-ins give what they make in the temporary folder.
#include <string>

namespace DAZodOravazore {

// True for the 36-character text of a UUID, in either case.
bool IsUuidText(const std::wstring& name);

} // namespace DAZodOravazore
