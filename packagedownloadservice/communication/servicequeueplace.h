#pragma once
// The service queue's name in the IPC folder. Another member of the folder's group may remove
// the file, rename a file of its own over it or put a folder there: the name is cleared of
// whatever stands there before the queue is made, and checked every second afterwards, so a
// lost queue is made afresh instead of leaving the service deaf.
#include <chrono>
#include <optional>
#include <string>

#include "platform/file_identity.h"

namespace DAZodOravazore {

class CServiceQueuePlace
{
public:
    using Clock = std::chrono::steady_clock;

    // How often the name is checked.
    static constexpr std::chrono::seconds kCheckInterval{1};

    explicit CServiceQueuePlace(std::string name);

    // Removes whatever the name leads to (a file, a link or a folder tree). False with `reason`
    // when something stays there.
    bool Clear(std::string& reason);
    // Remembers the file the name leads to now, just made by this process. False with `reason`
    // when it is not a regular file of this process's user.
    bool Remember(std::string& reason);
    // Once the check interval has passed since the last check: true with `what` when the name
    // no longer leads to the remembered file.
    bool Lost(Clock::time_point now, std::string& what);

private:
    std::string Path() const;

    std::string m_Name;
    std::optional<hv::platform::FileIdentity> m_File;
    Clock::time_point m_NextCheck;
};

} // namespace DAZodOravazore
