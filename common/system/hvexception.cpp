#include "common/system/hvexception.h"

#include <boost/stacktrace.hpp>

// A null message becomes an empty one, and the stack is captured at construction.
CHVException::CHVException(const char* message)
    : std::runtime_error(message ? message : ""),
      m_StackTrace(boost::stacktrace::to_string(boost::stacktrace::stacktrace()))
{
}
