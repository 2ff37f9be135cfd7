#pragma once
#include <stdexcept>
#include <string>

// A package could not be deployed for upload: the message and the deployment's result code
// (1 not published, 2 metadata file missing, 3 metadata unreadable, 4 archive not written,
// 5 package UUID not the requested one).
class CPackageDeploymentException : public std::runtime_error
{
public:
    CPackageDeploymentException(const std::string& message, int code)
        : std::runtime_error(message), m_Code(code)
    {
    }

    int Code() const noexcept { return m_Code; }

private:
    int m_Code;
};
