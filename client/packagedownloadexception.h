#pragma once
// Failures of the transfer client. Catching CPackageDownloadException catches all of them.
#include <exception>
#include <string>

namespace PackageDownload {

class CPackageDownloadException : public std::exception
{
public:
    // `code` is a message-queue error code or one of the client's own codes.
    CPackageDownloadException(const char* what, int code) : m_What(what ? what : ""), m_Code(code)
    {
    }

    const char* what() const noexcept override { return m_What.c_str(); }
    int GetErrorCode() const { return m_Code; }

private:
    std::string m_What;
    int m_Code;
};

// A queue the client needs does not exist (code 7): the service is not running or the
// client's own reply queue was removed.
class CPackageDownloadLocalCommunicationError : public CPackageDownloadException
{
public:
    using CPackageDownloadException::CPackageDownloadException;
};

// A request did not fit into the service's queue before its deadline.
class CPackageDownloadSendTimeOutException : public CPackageDownloadLocalCommunicationError
{
public:
    CPackageDownloadSendTimeOutException()
        : CPackageDownloadLocalCommunicationError("Timeout when sending a message", 2)
    {
    }
};

} // namespace PackageDownload
