/*
 * Returns the inode number from lstat, or 0 when lstat fails.
 */
#include "tests/support/file_inode.h"

#include <sys/stat.h>

ino_t InodeOf(const boost::filesystem::path& path)
{
    struct stat status
    {
    };
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}
