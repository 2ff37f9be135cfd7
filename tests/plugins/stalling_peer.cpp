/*
 * Runs a loopback test server on one background thread that either holds every accepted connection
 * without a word or answers HTTP requests from an in-memory file map. Serve binds and starts the
 * thread, which polls the listener every 100 ms until the destructor sets m_Stop or kLifetime runs
 * out. Each connection is either kept in m_Held or handed to Answer, which serves one file and may
 * stall mid-archive. The counters are written by that thread under m_CountMutex and read by the
 * test thread through the accessors.
 */
#include "tests/plugins/stalling_peer.h"

#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Bounds only the accept loop; connections already held stay open until the destructor closes
// them.
constexpr auto kLifetime = std::chrono::minutes(2);

bool EndsWith(const std::string& text, const std::string& end)
{
    // The size check comes first so the subtraction cannot wrap; "/x/archive.zip" ends with
    // "archive.zip", "zip" does not end with it.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void SendAll(int connection, const std::string& bytes)
{
    // send may take fewer bytes than asked, so it loops on the remainder; MSG_NOSIGNAL turns a
    // closed client into an error return instead of SIGPIPE, and any error ends the send silently.
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count =
            ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(count);
    }
}

// The request head, read within a few seconds; empty when none arrives.
std::string ReadRequest(int connection)
{
    std::string request;
    char buffer[4096];
    // The 100 ms poll lets the loop recheck the 5-second deadline; reading stops at the blank line
    // after the headers, or when the client closes or recv fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (request.find("\r\n\r\n") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        pollfd entry{connection, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) {
            continue;
        }
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0) {
            break;
        }
        request.append(buffer, static_cast<std::size_t>(count));
    }
    return request;
}

std::size_t RangeStart(const std::string& request)
{
    const auto range = request.find("Range: bytes=");
    // 13 is the length of "Range: bytes=", and stoul stops at the '-', so "Range: bytes=500-"
    // gives 500; no header means 0.
    return range == std::string::npos ? 0 : std::stoul(request.substr(range + 13));
}

} // namespace

StallingPeer::StallingPeer() : m_Silent(true)
{
    Serve();
}

StallingPeer::StallingPeer(std::map<std::string, std::string> files, std::size_t sentBeforeStall)
    : m_Silent(false), m_Files(std::move(files)), m_SentBeforeStall(sentBeforeStall)
{
    Serve();
}

StallingPeer::~StallingPeer()
{
    // The thread must be joined before m_Held is read here, since the thread appends to it without
    // a lock.
    m_Stop = true;
    m_Thread.join();
    for (int connection : m_Held) {
        ::close(connection);
    }
    ::close(m_Listener);
}

std::size_t StallingPeer::ArchiveBytesSent() const
{
    std::lock_guard<std::mutex> lock(m_CountMutex);
    return m_ArchiveBytesSent;
}

std::vector<std::size_t> StallingPeer::ArchiveRequestStarts() const
{
    std::lock_guard<std::mutex> lock(m_CountMutex);
    return m_ArchiveRequestStarts;
}

std::size_t StallingPeer::StalledConnections() const
{
    std::lock_guard<std::mutex> lock(m_CountMutex);
    return m_StalledConnections;
}

std::wstring StallingPeer::Url(const std::string& scheme, const std::string& path) const
{
    // The URL is plain ASCII, so widening byte by byte gives the same text.
    const std::string url = scheme + "://127.0.0.1:" + std::to_string(m_Port) + path;
    return std::wstring(url.begin(), url.end());
}

void StallingPeer::Serve()
{
    // The zeroed address has port 0, so the kernel picks a free port, which getsockname reads
    // back.
    m_Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_Listener < 0 ||
        ::bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_Listener, 16) != 0 ||
        ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("The stalling peer cannot listen");
    }
    m_Port = ntohs(address.sin_port);
    // The lambda uses this, so the object must not move; the destructor joins it.
    m_Thread = std::thread([this] {
        const auto end = std::chrono::steady_clock::now() + kLifetime;
        while (!m_Stop && std::chrono::steady_clock::now() < end) {
            pollfd entry{m_Listener, POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) {
                continue;
            }
            const int connection = ::accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                continue;
            }
            // A silent peer never reads the request, so the client waits for a reply that never
            // comes.
            if (m_Silent) {
                m_Held.push_back(connection);
                std::lock_guard<std::mutex> lock(m_CountMutex);
                ++m_StalledConnections;
            } else {
                // Answer runs on this thread, so one slow client delays accepting the next.
                Answer(connection);
            }
        }
    });
}

void StallingPeer::Answer(int connection)
{
    const std::string request = ReadRequest(connection);
    // "GET /p/archive.zip HTTP/1.1" gives method "GET" and path "/p/archive.zip".
    const std::string line = request.substr(0, request.find("\r\n"));
    const auto space = line.find(' ');
    const std::string method = line.substr(0, space);
    const std::string path = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
    // Keys are tried in map order and the first one the path ends with is served.
    for (const auto& file : m_Files) {
        if (!EndsWith(path, file.first)) {
            continue;
        }
        const bool archive = EndsWith(path, "archive.zip");
        // Only the archive honours Range; other files are always sent whole.
        const std::size_t start = archive ? RangeStart(request) : 0;
        const std::string body = file.second.substr(std::min(start, file.second.size()));
        // For a 1000-byte archive and start 400: 206, "Content-Range: bytes 400-999/1000",
        // Content-Length 600; start 0 gives 200 and no Content-Range.
        std::string head = start ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        if (start) {
            head += "Content-Range: bytes " + std::to_string(start) + "-" +
                    std::to_string(file.second.size() - 1) + "/" +
                    std::to_string(file.second.size()) + "\r\n";
        }
        head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        SendAll(connection, head);
        if (method == "HEAD") {
            ::close(connection);
            return;
        }
        if (archive) {
            // substr clamps the count, so after AnswerInFull the whole body goes out;
            // Content-Length still promises all of it, so the client waits for the rest.
            const std::string sent = body.substr(0, m_SentBeforeStall.load());
            SendAll(connection, sent);
            {
                std::lock_guard<std::mutex> lock(m_CountMutex);
                m_ArchiveBytesSent += sent.size();
                m_ArchiveRequestStarts.push_back(start);
                ++m_StalledConnections;
            }
            // The stalled connection is closed only by the destructor.
            m_Held.push_back(connection);
            return;
        }
        SendAll(connection, body);
        ::close(connection);
        return;
    }
    // An unmatched GET or HEAD gets an empty 404; any other method is just closed.
    if (method == "HEAD" || method == "GET") {
        SendAll(connection,
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    }
    ::close(connection);
}
