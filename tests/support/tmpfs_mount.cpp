/*
 * Mounts a tmpfs over the folder when constructed, with setuid and device files disabled, records
 * whether that worked, and unmounts only a successful mount in the destructor.
 */
#include "tests/support/tmpfs_mount.h"

#include <sys/mount.h>

TmpfsMount::TmpfsMount(const boost::filesystem::path& folder, const std::string& options,
                       bool readOnly)
    : m_Folder(folder)
{
    m_Mounted = ::mount("tmpfs", folder.c_str(), "tmpfs",
                        MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0), options.c_str()) == 0;
}

TmpfsMount::~TmpfsMount()
{
    // MNT_DETACH removes the mount even while files under the folder are still open.
    if (m_Mounted) {
        ::umount2(m_Folder.c_str(), MNT_DETACH);
    }
}
