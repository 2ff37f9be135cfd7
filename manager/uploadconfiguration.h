#pragma once
// The upload target that the upload window hands to the main window.
#include <string>

#include <boost/filesystem/path.hpp>

namespace UploadConfiguration {

struct ServerInfo
{
    boost::filesystem::path m_PackagePath;     // folder of the package to upload
    boost::filesystem::path m_CertificatePath; // certificate bundle; empty for none
    std::string m_Username;                    // UTF-8
    std::string m_Password;                    // UTF-8, plain text
    std::string m_Url;                         // UTF-8 upload address
    bool m_VerifyPeer = false;
    bool m_UseSSL = false;

    void clear() { *this = ServerInfo(); }
};

} // namespace UploadConfiguration
