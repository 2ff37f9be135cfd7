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
// closed. Whatever else stands under the name (another user's file, a link, a folder of any
// depth, a file that others can open) gives way, in one step, to a new private file that is
// locked before it gets the name, and is then moved aside and removed as far as it can be;
// when the name cannot be taken at all the result is Failed with `reason`. When `displaced` is
// given, it is set to what gave way (for a log line) unless that was a file of this user.
PrivateLockResult TakePrivateLock(const std::string& folder, const std::string& name,
                                  UniqueFd& lock, std::string& reason,
                                  std::string* displaced = nullptr);

} // namespace hv::platform
