/*
 * Sends service manager notifications in the systemd protocol: builds a sockaddr_un from
 * NOTIFY_SOCKET and sends the message as one datagram over a socket opened for that call.
 */
#include "platform/service_control/sd_notify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace hv::platform::scm {

bool NotifyServiceManager(const std::string& message)
{
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    if (!socketName || !*socketName) {
        // An unset or empty variable counts as success, so callers behave the same when no service
        // manager is listening.
        return true;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(socketName);
    if (length >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, socketName, length);
    // A leading '@' becomes NUL, which selects the Linux abstract socket namespace.
    if (address.sun_path[0] == '@') {
        address.sun_path[0] = '\0';
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // The length covers the name without a trailing NUL, which abstract addresses need and path
    // addresses accept.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    const bool sent = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&address), size) >= 0;
    ::close(fd);
    return sent;
}

} // namespace hv::platform::scm
