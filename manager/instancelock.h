#pragma once
// The single-instance lock of one user: an advisory lock (flock) on the file "TallyrookMutex" in
// the user's runtime folder, a file of the user's own that no other user can open or hold, so
// that each user of a machine runs one instance. The system drops the lock when its holder ends,
// however it ends, so a crash or a kill never blocks the next start. The file is never removed:
// an instance starting meanwhile could otherwise lock a file that no longer has a name.
#include <string>

#include "platform/unique_fd.h"

class CInstanceLock
{
public:
    // The lock file in this user's runtime folder: $XDG_RUNTIME_DIR, else /run/user/<uid>, each
    // only when it is a folder of this user's closed to everyone else, else the folder
    // "tallyrook" in this user's state folder ($XDG_STATE_HOME, else ~/.local/state, each only
    // when it is this user's, as under `su` it may not be), made 0700 when missing.
    // Throws std::runtime_error when none of them can be used.
    static std::string DefaultPath();

    explicit CInstanceLock(std::string path);

    // Takes the lock without waiting; false when another instance holds it. Throws
    // std::runtime_error when it cannot be taken for another reason.
    bool TryLock();
    bool IsHeld() const { return static_cast<bool>(m_File); }

    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
    hv::platform::UniqueFd m_File;
};
