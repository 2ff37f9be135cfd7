#pragma once
#include <stdexcept>
#include <string>

// Exception with a message and the text of the call stack where it was made.
class CHVException : public std::runtime_error
{
public:
    explicit CHVException(const char* message);

    const std::string& StackTrace() const { return m_StackTrace; }

private:
    std::string m_StackTrace;
};
