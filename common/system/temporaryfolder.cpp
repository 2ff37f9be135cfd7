/*
 * Creates a uniquely named folder when constructed and removes its whole tree when destroyed.
 * Removal errors are ignored, so the destructor never throws.
 */
#include "common/system/temporaryfolder.h"

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

CTemporaryFolder::CTemporaryFolder(const std::string& pattern)
    : CTemporaryFolder(fs::temp_directory_path(), pattern)
{
}

CTemporaryFolder::CTemporaryFolder(const fs::path& parent, const std::string& pattern)
    : m_Path(parent / fs::unique_path(pattern))
{
    // This also creates a missing `parent`, and throws when the folder cannot be made.
    fs::create_directories(m_Path);
}

CTemporaryFolder::~CTemporaryFolder()
{
    boost::system::error_code ignored;
    fs::remove_all(m_Path, ignored);
}
