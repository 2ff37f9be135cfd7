/*
 * Supplies the entries' file helpers: a per-process scratch folder created on first use, a writer
 * that replaces a file with given bytes, and a check that aborts.
 */
#include "fuzz/entries/fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <boost/filesystem/operations.hpp>

#include "common/system/temporaryfolder.h"

namespace fs = boost::filesystem;

namespace hv::fuzz {

namespace {

fs::path ScratchParent()
{
    const char* root = std::getenv("HV_FUZZ_SCRATCH");
    // An unset or empty HV_FUZZ_SCRATCH falls back to the system temporary folder.
    return root && *root ? fs::path(root) : fs::temp_directory_path();
}

} // namespace

const fs::path& ScratchFolder()
{
    // A function-local static, built once on the first call and destroyed at process exit.
    static const CTemporaryFolder folder(ScratchParent(), "hv-fuzz-%%%%-%%%%-%%%%");
    return folder.path();
}

void WriteBytes(const fs::path& file, const std::uint8_t* data, std::size_t size)
{
    std::ofstream stream(file.string(), std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Writing to a stream that failed to open sets its failbit as well, so this one check covers
    // opening and writing.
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
