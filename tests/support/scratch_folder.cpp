#include "tests/support/scratch_folder.h"

#include <boost/filesystem/operations.hpp>

ScratchFolder::ScratchFolder()
    : m_Path(boost::filesystem::temp_directory_path() /
             boost::filesystem::unique_path("hv-test-%%%%-%%%%-%%%%"))
{
    boost::filesystem::create_directories(m_Path);
}

ScratchFolder::~ScratchFolder()
{
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_Path, ignored);
}
