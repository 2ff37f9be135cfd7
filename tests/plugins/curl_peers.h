#pragma once
// Real servers on 127.0.0.1 for the libcurl plug-in tests: nginx over HTTP and HTTPS, and an
// FTP server with explicit TLS. Each picks free ports, serves one folder and stops by itself;
// the objects stop them earlier.
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "common/system/temporaryfolder.h"
#include "tests/support/child_process.h"

// An unused TCP port on 127.0.0.1.
int FreePort();

class NginxPeer
{
public:
    // Serves `root` (made readable for the server's unprivileged user); throws when nginx does
    // not come up.
    explicit NginxPeer(const boost::filesystem::path& root);
    ~NginxPeer();
    NginxPeer(const NginxPeer&) = delete;
    NginxPeer& operator=(const NginxPeer&) = delete;

    std::wstring HttpUrl(const std::string& path = "") const;
    std::wstring HttpsUrl(const std::string& path = "") const;
    // The server's self-signed certificate, to be trusted as a CA.
    boost::filesystem::path Certificate() const;
    // Its access log (nginx's combined format), one line per request once it ended.
    boost::filesystem::path AccessLog() const;

private:
    int m_HttpPort = 0;
    int m_HttpsPort = 0;
    std::string m_Prefix;
};

class FtpPeer
{
public:
    // Serves `root` to user "tester" with password "secret"; TLS is offered, not required.
    // `extra` are further options of the peer script (such as "--hold-mkd", <file>).
    explicit FtpPeer(const boost::filesystem::path& root, std::vector<std::string> extra = {});

    std::wstring Url(const std::string& path = "") const;
    boost::filesystem::path Certificate() const;

private:
    // The certificate, key and log; removed after the server, which is stopped first.
    CTemporaryFolder m_Folder;
    int m_Port = 0;
    std::unique_ptr<ChildProcess> m_Process;
};
