#pragma once
#include <utility>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

// A file that is removed, when it exists, as the object goes; a failed removal is ignored.
class CRemovedFile
{
public:
    explicit CRemovedFile(boost::filesystem::path path) : m_Path(std::move(path)) {}
    ~CRemovedFile()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove(m_Path, ignored);
    }
    CRemovedFile(const CRemovedFile&) = delete;
    CRemovedFile& operator=(const CRemovedFile&) = delete;

    const boost::filesystem::path& path() const { return m_Path; }

private:
    boost::filesystem::path m_Path;
};
