#pragma once
// Preallocated files.
#include <cstdint>

#include <boost/filesystem/path.hpp>

namespace hv::platform {

struct FileOfSizeResult
{
    enum class Step
    {
        None,   // success
        Create, // the file could not be created or truncated
        Resize  // the file could not be given its size
    };
    Step failed = Step::None;
    int error = 0; // errno of the failed step
};

// Creates the file anew (an existing file is truncated) and reserves `size` bytes with
// fallocate; where the file system cannot reserve space the length is set with ftruncate
// instead. Never writes the blocks. An existing file is left empty when resizing fails.
FileOfSizeResult MakeFileOfSize(const boost::filesystem::path& path, std::uint64_t size);

} // namespace hv::platform
