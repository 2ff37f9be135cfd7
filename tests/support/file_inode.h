#pragma once
#include <sys/types.h>

#include <boost/filesystem/path.hpp>

// The inode number of the file the path names itself (a link is not followed); 0 when there is
// none. A file replaced through a new file and a rename gets a new number.
ino_t InodeOf(const boost::filesystem::path& path);
