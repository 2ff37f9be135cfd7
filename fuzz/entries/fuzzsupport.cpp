#include "fuzz/entries/fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace hv::fuzz {

namespace {

class CScratchFolder
{
public:
    CScratchFolder()
    {
        const char* root = std::getenv("HV_FUZZ_SCRATCH");
        const fs::path parent = root && *root ? fs::path(root) : fs::temp_directory_path();
        fs::create_directories(parent);
        m_Path = parent / fs::unique_path("hv-fuzz-%%%%-%%%%-%%%%");
        fs::create_directories(m_Path);
    }
    ~CScratchFolder()
    {
        boost::system::error_code error;
        fs::remove_all(m_Path, error);
    }
    CScratchFolder(const CScratchFolder&) = delete;
    CScratchFolder& operator=(const CScratchFolder&) = delete;

    const fs::path& Path() const { return m_Path; }

private:
    fs::path m_Path;
};

} // namespace

const fs::path& ScratchFolder()
{
    static const CScratchFolder folder;
    return folder.Path();
}

void WriteBytes(const fs::path& file, const std::uint8_t* data, std::size_t size)
{
    std::ofstream stream(file.string(), std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    FuzzCheck(static_cast<bool>(stream), "the scratch file cannot be written");
}

void FuzzCheck(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

} // namespace hv::fuzz
