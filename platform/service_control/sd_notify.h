#pragma once
#include <string>

namespace hv::platform::scm {
// Sends one datagram to the socket named by NOTIFY_SOCKET (a path, or an abstract name
// starting with '@'); does nothing when the variable is unset. False when sending failed.
bool NotifyServiceManager(const std::string& message);
} // namespace hv::platform::scm
