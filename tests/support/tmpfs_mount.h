#pragma once
#include <string>

#include <boost/filesystem/path.hpp>

// A tmpfs mounted over an existing folder for the object's lifetime, with mount options such
// as "size=16m,nr_inodes=20"; a read-only one refuses every write, root's too. Mounting needs
// root; a test skips when Mounted() is false.
class TmpfsMount
{
public:
    TmpfsMount(const boost::filesystem::path& folder, const std::string& options,
               bool readOnly = false);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool Mounted() const { return m_Mounted; }

private:
    boost::filesystem::path m_Folder;
    bool m_Mounted = false;
};
