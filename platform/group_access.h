#pragma once
// Opening installed files to the local users group.
#include <string>

#include <boost/filesystem/path.hpp>

namespace hv::platform {

// The group that stands for the machine's local users: $HV_USERS_GROUP, default "users".
std::string UsersGroupName();

// Gives `group` read and write access to `root` and everything below it (g+rwX, setgid on
// folders so that new entries stay in the group); the group replaces the previous group of
// each entry. Symbolic links are neither followed nor changed. False on the first failure
// (unknown group, missing path, no permission). Below `root` nothing is reached through a
// link: every change goes through a descriptor opened O_NOFOLLOW, and a folder is opened to
// the group only after its content (the folders on the way to `root` are the caller's). Files need
// no read permission; folders need read and search permission. Needs /proc.
bool GrantGroupAccess(const boost::filesystem::path& root, const std::string& group);

} // namespace hv::platform
