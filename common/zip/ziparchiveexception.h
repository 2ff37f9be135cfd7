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

// Creating or writing an extracted file failed; SystemError is the errno of the failed call,
// so that a full disk can be told from other failures.
class ZipWriteException : public ZipArchiveException
{
public:
    ZipWriteException(const std::string& message, int systemError)
        : ZipArchiveException(message), m_SystemError(systemError)
    {
    }

    int SystemError() const noexcept { return m_SystemError; }

private:
    int m_SystemError;
};

// Packing was ended by its caller before the archive was complete.
class ZipStoppedException : public ZipArchiveException
{
public:
    using ZipArchiveException::ZipArchiveException;
};

} // namespace ZipArchive
