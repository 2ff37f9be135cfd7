/*
 * Starts and stops the local test servers: nginx through a bash script that reports its prefix
 * folder, and a Python FTP server whose process this object keeps and which reports the port it
 * chose. Both scripts are read only through key=value lines that they write to an output file, and
 * ValueOf reads those lines back. FreePort asks the kernel for an unused loopback port and
 * releases it at once, so nginx's start is retried on a fresh pair of ports. The nginx prefix
 * folder named by the script holds the certificate and access log, and the destructor removes it
 * after stopping the server.
 */
#include "tests/plugins/curl_peers.h"

#include <fstream>

#include <stdexcept>
#include <stdlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "common/system/conversions.h"
#include "tests/support/file_text.h"

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

// Passed to both peer scripts as their lifetime, so a peer that is never stopped by its object
// still ends by itself.
const char* const kLifetime = "180";

// The value after "<key>=" on a line of `text`, or empty.
std::string ValueOf(const std::string& text, const std::string& key)
{
    // Takes the first occurrence anywhere in the text, not only at a line start; for
    // "PREFIX=/tmp/x\n" the value starts just past the "=" at index 7 and is 6 characters long,
    // giving "/tmp/x".
    const auto start = text.find(key + "=");
    if (start == std::string::npos) {
        return {};
    }
    // With no newline after the value, end is npos and the length wraps to a huge count, which
    // substr clamps to the rest of the text.
    const auto end = text.find('\n', start);
    return text.substr(start + key.size() + 1, end - start - key.size() - 1);
}

fs::path PeerScript(const char* name)
{
    // The peer scripts are run from tests/peers of the source tree named by the HV_SOURCE_DIR
    // build macro.
    return fs::path(HV_SOURCE_DIR) / "tests" / "peers" / name;
}

// The peers are reached directly even where a proxy is configured.
void BypassProxies()
{
    // Both spellings are set, overwriting any existing value, because different clients read the
    // lower-case or the upper-case name.
    setenv("no_proxy", "127.0.0.1,localhost", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
}

void OpenForEveryone(const fs::path& root)
{
    // The served folder and every entry under it get read rights for all users, and folders also
    // get traverse rights, so the server's unprivileged user can reach each file; files are not
    // made executable.
    fs::permissions(root, fs::perms(0755));
    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
        fs::permissions(it->path(),
                        fs::is_directory(it->path()) ? fs::perms(0755) : fs::perms(0644));
    }
}

} // namespace

int FreePort()
{
    // Binding port 0 lets the kernel pick a free loopback port, and getsockname reads back which
    // one it picked.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        throw std::runtime_error("no free port");
    }
    // The socket is closed so that the caller can bind the port; nothing holds the port in
    // between.
    close(fd);
    return ntohs(address.sin_port);
}

NginxPeer::NginxPeer(const fs::path& root)
{
    BypassProxies();
    OpenForEveryone(root);
    // Each start collects the script's output in a file with a unique name, and the PREFIX line is
    // read from that file.
    const fs::path output = fs::temp_directory_path() / fs::unique_path("nginx-start-%%%%%%.txt");
    // A port taken by someone else between the probe and nginx's start gets another try.
    for (int attempt = 0; attempt < 3 && m_Prefix.empty(); ++attempt) {
        m_HttpPort = FreePort();
        m_HttpsPort = FreePort();
        ChildProcess start("/bin/bash",
                           {PeerScript("nginx_peer.sh").string(), "start", root.string(),
                            std::to_string(m_HttpPort), std::to_string(m_HttpsPort)},
                           {{"LIFETIME", kLifetime}}, output.string());
        // Only an exit status of zero counts; an empty PREFIX value also leaves m_Prefix empty,
        // which leads to another attempt.
        if (start.Wait(30s) == 0) {
            m_Prefix = ValueOf(ReadFileText(output), "PREFIX");
        }
    }
    boost::system::error_code ignored;
    fs::remove(output, ignored);
    // After three failed attempts the constructor throws, so a constructed NginxPeer always has a
    // prefix that the destructor can stop and remove.
    if (m_Prefix.empty()) {
        throw std::runtime_error("nginx peer did not start");
    }
}

NginxPeer::~NginxPeer()
{
    // The stop's exit status is not checked, and the code below runs even if the wait times out.
    ChildProcess stop("/bin/bash", {PeerScript("nginx_peer.sh").string(), "stop", m_Prefix});
    stop.Wait(10s);
    // Wait until the port is free again, then remove the server's folder.
    WaitUntil(
        [&] {
            // nginx removes its pid file on exit, so an unreadable pid file means the server is
            // gone; after five seconds the folder is removed regardless.
            std::ifstream pid((fs::path(m_Prefix) / "nginx.pid").string());
            return !pid.good();
        },
        5s);
    boost::system::error_code ignored;
    fs::remove_all(m_Prefix, ignored);
}

std::wstring NginxPeer::HttpUrl(const std::string& path) const
{
    return NarrowToWide("http://127.0.0.1:" + std::to_string(m_HttpPort) + path);
}

std::wstring NginxPeer::HttpsUrl(const std::string& path) const
{
    return NarrowToWide("https://127.0.0.1:" + std::to_string(m_HttpsPort) + path);
}

fs::path NginxPeer::Certificate() const
{
    // Like AccessLog, this path lies in the prefix folder that the start script reported.
    return fs::path(m_Prefix) / "ssl" / "cert.pem";
}

fs::path NginxPeer::AccessLog() const
{
    return fs::path(m_Prefix) / "logs" / "access.log";
}

FtpPeer::FtpPeer(const fs::path& root, std::vector<std::string> extra) : m_Folder("ftp-peer-%%%%%%")
{
    BypassProxies();
    ChildProcess certificate("/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                                  "-days", "2", "-subj", "/CN=localhost", "-addext",
                                                  "subjectAltName=DNS:localhost,IP:127.0.0.1",
                                                  "-keyout", (m_Folder.path() / "key.pem").string(),
                                                  "-out", Certificate().string()});
    if (certificate.Wait(30s) != 0) {
        throw std::runtime_error("no certificate for the FTP peer");
    }
    const fs::path output = m_Folder.path() / "output.txt";
    // Port 0 lets the script choose a port, which it writes as a PORT line to the output file.
    std::vector<std::string> arguments{PeerScript("ftp_peer.py").string(),
                                       "--root",
                                       root.string(),
                                       "--port",
                                       "0",
                                       "--tls",
                                       "optional",
                                       "--certfile",
                                       Certificate().string(),
                                       "--keyfile",
                                       (m_Folder.path() / "key.pem").string(),
                                       "--lifetime",
                                       kLifetime,
                                       "--log",
                                       (m_Folder.path() / "ftp.log").string()};
    // Caller options go after the fixed ones.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    m_Process = std::make_unique<ChildProcess>("/usr/bin/python3", arguments,
                                               std::vector<std::pair<std::string, std::string>>{},
                                               output.string());
    std::string port;
    // Polling also stops when the process exits without writing a port, so a failed start throws
    // with the script's output instead of waiting the full thirty seconds.
    WaitUntil(
        [&] {
            port = ValueOf(ReadFileText(output), "PORT");
            return !port.empty() || !m_Process->Running();
        },
        30s);
    if (port.empty()) {
        throw std::runtime_error("FTP peer did not start: " + ReadFileText(output));
    }
    // std::stoi throws if the PORT value does not begin with a number.
    m_Port = std::stoi(port);
}

std::wstring FtpPeer::Url(const std::string& path) const
{
    return NarrowToWide("ftp://127.0.0.1:" + std::to_string(m_Port) + path);
}

fs::path FtpPeer::Certificate() const
{
    return m_Folder.path() / "cert.pem";
}
