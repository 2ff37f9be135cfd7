/*
 * Binds a Unix datagram socket at a path and keeps each datagram it receives as a string in
 * m_Messages. ReadOne is the only reader and waits with poll up to a deadline. WaitFor, ReadFor
 * and LastStatus all work on that growing list, so messages read during one call still count in
 * later ones.
 */
#include "tests/support/notify_socket.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

NotifySocket::NotifySocket(const boost::filesystem::path& path) : m_Path(path.string())
{
    m_Fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for a terminating zero, so a path as long as sun_path is refused; the
    // zeroed address supplies that zero after memcpy.
    if (m_Fd < 0 || m_Path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("cannot make a notify socket at " + m_Path);
    }
    std::memcpy(address.sun_path, m_Path.c_str(), m_Path.size());
    ::unlink(m_Path.c_str());
    if (::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind the notify socket " + m_Path);
    }
}

NotifySocket::~NotifySocket()
{
    ::close(m_Fd);
    ::unlink(m_Path.c_str());
}

bool NotifySocket::WaitFor(const std::string& fragment, std::chrono::milliseconds timeout,
                           std::size_t occurrences)
{
    const auto holds = [&](const std::string& message) {
        return message.find(fragment) != std::string::npos;
    };
    // Messages collected before this call count too, so a fragment received earlier satisfies the
    // wait without reading again.
    auto seen =
        static_cast<std::size_t>(std::count_if(m_Messages.begin(), m_Messages.end(), holds));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (seen < occurrences) {
        if (!ReadOne(deadline)) {
            return false;
        }
        // Only the newest message can add to the count, and a message holding the fragment twice
        // counts once.
        seen += holds(m_Messages.back());
    }
    return true;
}

void NotifySocket::ReadFor(std::chrono::milliseconds time)
{
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (ReadOne(deadline)) {
    }
}

std::string NotifySocket::LastStatus() const
{
    static const std::string kKey = "STATUS=";
    // Newest message first, and rfind takes the last STATUS= within it.
    for (auto message = m_Messages.rbegin(); message != m_Messages.rend(); ++message) {
        const auto start = message->rfind(kKey);
        if (start != std::string::npos) {
            const auto text = start + kKey.size();
            // When no newline follows, find gives npos, and the length npos - text runs to the end
            // of the message.
            return message->substr(text, message->find('\n', text) - text);
        }
    }
    return {};
}

bool NotifySocket::ReadOne(std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // The time left is computed again each round, so an interrupted poll does not stretch the
        // deadline; under one millisecond truncates to 0 and ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd fd{m_Fd, POLLIN, 0};
        // A poll that timed out or failed (such as on EINTR) goes back to the deadline check.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        // A datagram longer than 4096 bytes is cut to the buffer size; an empty datagram or a
        // failed recv keeps waiting.
        const ssize_t size = ::recv(m_Fd, buffer, sizeof buffer, 0);
        if (size > 0) {
            m_Messages.emplace_back(buffer, static_cast<std::size_t>(size));
            return true;
        }
    }
}
