#pragma once
// An exclusive lock that no other user can open, hold or replace: an advisory lock (flock) on a
// file of this process's user, mode 0600, in a folder that others may write to. The system
// drops the lock when its holder ends, however it ends.
#include <string>

#include "platform/unique_fd.h"

namespace hv::platform {

enum class PrivateLockResult
{
    Taken,
    HeldElsewhere, // another process of this user holds it
    Failed,        // see the reason
};

// Takes the lock file `name` in `folder` without waiting; on Taken, `lock` holds it until it is
// closed. Whatever else stands under the name (another user's file, a link, a folder, a file
// that others can open) is removed first and the file made afresh; when that cannot be done
// the result is Failed with `reason`.
PrivateLockResult TakePrivateLock(const std::string& folder, const std::string& name,
                                  UniqueFd& lock, std::string& reason);

} // namespace hv::platform
