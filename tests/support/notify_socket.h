#pragma once
// A datagram socket standing in for systemd's NOTIFY_SOCKET: collects what a service sends.
#include <chrono>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

class NotifySocket
{
public:
    explicit NotifySocket(const boost::filesystem::path& path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& path() const { return m_Path; }
    // Reads datagrams until `occurrences` of them contain `fragment` (true) or the timeout
    // passes (false).
    bool WaitFor(const std::string& fragment, std::chrono::milliseconds timeout,
                 std::size_t occurrences = 1);
    // Reads every datagram that arrives within `time`.
    void ReadFor(std::chrono::milliseconds time);
    // The text of the last "STATUS=" line received so far; empty when none came.
    std::string LastStatus() const;
    const std::vector<std::string>& messages() const { return m_Messages; }

private:
    // Reads one datagram into m_Messages; false when none came before the deadline.
    bool ReadOne(std::chrono::steady_clock::time_point deadline);

    std::string m_Path;
    int m_Fd = -1;
    std::vector<std::string> m_Messages;
};
