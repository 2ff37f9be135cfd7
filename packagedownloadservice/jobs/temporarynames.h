#pragma once
// The names that jobs and plug-ins give what they make in the temporary folder.
#include <string>

namespace DAZodOravazore {

// True for the 36-character lower-case text of a UUID, as the service writes it. Only such
// names are removed as the service's own: an upper-case one was made by someone else.
bool IsUuidText(const std::wstring& name);

} // namespace DAZodOravazore
