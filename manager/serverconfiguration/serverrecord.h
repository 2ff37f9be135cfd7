#pragma once
// A transfer server and the service's two folders as the server configuration file holds them.
#include <string>

#include <boost/filesystem/path.hpp>

struct ServerRecord
{
    boost::filesystem::path m_CertificatePath; // certificates to check the server's TLS certificate
    std::string m_Name;                        // UTF-8, shown to users
    std::string m_Url;                         // UTF-8, URL with protocol and port, or a share path
    std::string m_Username;                    // UTF-8, may be empty
    std::string m_Password;                    // UTF-8, plain text, may be empty
    std::string m_Description;                 // UTF-8, shown to users
    bool m_SSL = false;                        // use SSL/TLS
    bool m_VerifyPeer = false;                 // check the server's certificate (with SSL/TLS)
};

struct DirectorySettings
{
    boost::filesystem::path m_TempFolder;          // the service's temporary folder; empty: not set
    boost::filesystem::path m_PersistedJobsFolder; // receives the saved-jobs file; empty: not set
};
