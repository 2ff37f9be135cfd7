#pragma once
#include <string>

namespace hv::platform {
// Replaces every %NAME% with the value of the environment variable NAME. A reference to a
// variable that is not set stays as written, and so does a lone '%'.
std::string ExpandEnvironmentStrings(const std::string& text);
} // namespace hv::platform
