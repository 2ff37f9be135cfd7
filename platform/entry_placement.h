#pragma once
// Putting a file under a name in a folder that other users may write to, without a moment in
// which the name leads nowhere or to something else: the file is given a private temporary
// name in the same folder and then exchanged with whatever stands under the name (or renamed
// there when nothing does) in one step. What stood there ends up under the temporary name,
// never followed, and is removed as far as it can be. A file of this process's user is closed
// to everyone else (mode 0600, through a descriptor) before it loses that name, so that a
// link another user made to it opens nothing. Only the folder's owner can do this to other
// users' entries in a sticky folder, which is the case it is made for.
#include <sys/stat.h>

#include <functional>
#include <string>

namespace hv::platform {

// What stood under the name before the file was put there.
struct DisplacedEntry
{
    bool present = false;    // something stood there
    struct stat status = {}; // its status (links not followed) as it was moved aside
    std::string leftOver;    // empty when it was removed, else why it stays and where
    bool restored = false;   // `keep` asked for it back: it stands under the name again
    bool handedOn = false;   // a folder whose removal was handed to `removeFolder`
};

// Asked about the entry moved aside under `aside` in `folder` before it is removed: true puts
// it back under the name and the placement fails.
using KeepDisplaced = std::function<bool(int folder, const std::string& aside)>;
// Takes over the removal of a folder moved aside under `aside` in `folder` (the descriptor
// stays the caller's), so that a large tree does not hold up the placement.
using RemoveFolderLater = std::function<void(int folder, const std::string& aside)>;

// A description of the entry for a log line: "a folder of user 65534", "a symbolic link of
// user 0", "a file of user 0 with 2 links", ...
std::string DescribeEntry(const struct stat& status);

// Puts the open file `file` under `name` in the open folder `folder`. `currentName` is the
// file's present name in that folder, or empty when the file has none yet (made with
// O_TMPFILE). On success `displaced` tells what stood there. False with `reason` when the
// file could not be put there; the name then leads wherever it led before and the file has no
// name of its own left in the folder. A folder that stood there is removed by
// `removeFolder` when one is given.
bool PlaceFileAt(int folder, int file, const std::string& currentName, const std::string& name,
                 DisplacedEntry& displaced, std::string& reason, const KeepDisplaced& keep = {},
                 const RemoveFolderLater& removeFolder = {});

// Closes the entry `name` of the open folder to everyone but its owner (mode 0600) when it is
// a regular file of this process's user; anything else is left as it is. Done before such a
// file loses its name in a shared folder.
void CloseOwnFileAt(int folder, const std::string& name);

// A name in the folder for a file on its way to its place: starts with '.' and carries 16
// random hexadecimal digits, so no queue name and no earlier name is ever met.
std::string PrivateTemporaryName();

} // namespace hv::platform
