#pragma once
// Removal of whatever another user may have put under a name in a shared folder: a file, a
// link (never followed) or a folder tree. Every step works through descriptors opened without
// following links, so a link swapped in for a sub-folder meanwhile never leads the removal
// elsewhere.
#include <string>

namespace hv::platform {

// Removes the entry `name` of the open folder `folder` with everything below it. True when
// nothing of that name is left; false with `reason` (naming what stayed and why) otherwise.
bool RemoveEntryAt(int folder, const std::string& name, std::string& reason);

} // namespace hv::platform
