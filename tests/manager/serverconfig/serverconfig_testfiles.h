/*
 * Supplies shared helpers for the server configuration tests. They read and write whole files as
 * raw bytes, turn a path into the QString the configuration functions take, and capture a thrown
 * message. Equality and printing for ServerRecord let EXPECT_EQ compare records and show them in
 * failures. FullServer provides a reference record with every field set.
 */
#pragma once
// Whole-file text helpers and record comparison for the server configuration tests.
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>

#include <QString>
#include <boost/filesystem/path.hpp>

#include "manager/serverconfiguration/serverrecord.h"

inline void WriteText(const boost::filesystem::path& path, const std::string& text)
{
    // Binary mode writes the bytes unchanged, CR LF included. The temporary stream closes at the
    // end of the statement, and a failed open is not reported.
    std::ofstream(path.string(), std::ios::binary) << text;
}

inline std::string ReadText(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    // A file that cannot be opened gives empty text.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline QString Text(const boost::filesystem::path& path)
{
    // fromStdString reads the path's bytes as UTF-8.
    return QString::fromStdString(path.string());
}

// Runs `action` and returns the message of the std::exception it throws.
template <typename Action> std::string ThrownMessage(Action action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    // This sentinel makes an EXPECT_EQ against an expected message fail with a readable reason.
    // Exceptions not derived from std::exception pass through.
    return "(nothing thrown)";
}

inline bool operator==(const ServerRecord& a, const ServerRecord& b)
{
    // All eight fields take part, so a round trip that changes any one of them fails.
    return a.m_CertificatePath == b.m_CertificatePath && a.m_Name == b.m_Name &&
           a.m_Url == b.m_Url && a.m_Username == b.m_Username && a.m_Password == b.m_Password &&
           a.m_Description == b.m_Description && a.m_SSL == b.m_SSL &&
           a.m_VerifyPeer == b.m_VerifyPeer;
}

// gtest calls PrintTo to show a ServerRecord when a comparison fails.
inline void PrintTo(const ServerRecord& r, std::ostream* os)
{
    *os << "{name '" << r.m_Name << "', description '" << r.m_Description << "', url '" << r.m_Url
        << "', username '" << r.m_Username << "', password '" << r.m_Password << "', SSL "
        << r.m_SSL << ", VerifyPeer " << r.m_VerifyPeer << ", certificates '"
        << r.m_CertificatePath.string() << "'}";
}

// A server with every field set to a distinct value.
inline ServerRecord FullServer()
{
    // Every text is non-empty and both flags are true, so each field's effect appears in a written
    // file.
    ServerRecord server;
    server.m_CertificatePath = "/etc/ssl/certs/ca.pem";
    server.m_Name = "Main mirror";
    server.m_Url = "https://maps.example.org:8443/packages";
    server.m_Username = "reader";
    server.m_Password = "s3cret";
    server.m_Description = "Primary HTTPS mirror";
    server.m_SSL = true;
    server.m_VerifyPeer = true;
    return server;
}
