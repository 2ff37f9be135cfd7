#pragma once
// The single-instance lock: an advisory lock (flock) on the file "TallyrookMutex" in the
// folder of the message-queue files. The system drops the lock when its holder ends, however
// it ends, so a crash or a kill never blocks the next start.
#include <string>

#include "platform/unique_fd.h"

class CInstanceLock
{
public:
    // Opens or creates the lock file; throws std::system_error when it cannot.
    explicit CInstanceLock(std::string path);

    // Takes the lock without waiting; false when another process holds it.
    bool TryLock();
    bool IsHeld() const { return m_Held; }
    // Removes the lock file, so that the next start makes a new one.
    void RemoveFile() const;

    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
    hv::platform::UniqueFd m_File;
    bool m_Held = false;
};
