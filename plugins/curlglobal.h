#pragma once
// libcurl's process-wide state: set up by the first live libcurl plug-in and cleaned up by the
// last, counted under one process-wide mutex.
#include "common/logging/logger.h"

namespace DAZodOravazore {

// One user of libcurl's process-wide state while it lives. The first user initialises it
// (throws "Failed to initialize CURL" when that fails; nothing is counted then) and logs
// what the library supports; the last cleans it up and logs "Shut down CURL".
class CCurlGlobalUser
{
public:
    explicit CCurlGlobalUser(const LoggerHandle& logger);
    ~CCurlGlobalUser();
    CCurlGlobalUser(const CCurlGlobalUser&) = delete;
    CCurlGlobalUser& operator=(const CCurlGlobalUser&) = delete;

private:
    const LoggerHandle& m_Logger;
};

} // namespace DAZodOravazore
