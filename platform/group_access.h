#pragma once
// Opening installed files to the local users group.
#include <cstddef>
#include <string>

#include <boost/filesystem/path.hpp>

namespace hv::platform {

// The group that stands for the machine's local users: $HV_USERS_GROUP, default "users".
std::string UsersGroupName();

// What a grant did.
struct GroupGrant
{
    // The top entry was opened to the group (false also when the group is unknown).
    bool top = false;
    // Regular files left alone because they have more than one link: another link may lie
    // outside the tree.
    std::size_t linkedFiles = 0;
    // Entries that could not be reached or changed, and the path of the first of them.
    std::size_t failed = 0;
    std::string firstFailed;

    bool Complete() const { return top && failed == 0; }
};

// Gives `group` read and write access to the file or folder that `fd` holds and everything
// below it (g+rwX, setgid on folders so that new entries stay in the group); the group
// replaces the previous group of each entry. Nothing is reached through a link: every entry is
// opened O_NOFOLLOW from its folder's descriptor, so the walk never leaves the tree whatever is
// swapped in meanwhile, and links are neither followed nor changed. A folder is opened to the
// group only after its content, so the top folder comes last. An entry that cannot be changed
// is counted and passed; its folder is still done. At most a few dozen descriptors are held at
// any depth. `label` names the top entry in `firstFailed`. Files need no read permission;
// folders need read and search permission. Needs /proc.
GroupGrant GrantGroupAccessAt(int fd, const std::string& group, const std::string& label);

// The same for `root`, opened without following a link in its last component (the folders on
// the way to it are the caller's). True when the grant is complete; files skipped for their
// links do not count against it.
bool GrantGroupAccess(const boost::filesystem::path& root, const std::string& group);

} // namespace hv::platform
