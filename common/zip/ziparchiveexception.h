#pragma once
#include <stdexcept>
#include <string>

namespace ZipArchive {

// A failed archive operation: the message and the error code of the zip library call that
// failed, or 0 when the failure is not a library result.
class ZipArchiveException : public std::runtime_error
{
public:
    explicit ZipArchiveException(const std::string& message, int code = 0)
        : std::runtime_error(message), m_Code(code)
    {
    }

    int Code() const noexcept { return m_Code; }

private:
    int m_Code;
};

} // namespace ZipArchive
