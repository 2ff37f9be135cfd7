#pragma once
#include <boost/filesystem/path.hpp>

// A fresh folder under the system temporary folder, removed with everything in it.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const boost::filesystem::path& path() const { return m_Path; }

private:
    boost::filesystem::path m_Path;
};
