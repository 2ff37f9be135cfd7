#pragma once
// Chunked file copy with a progress routine, in the manner of the Windows copy with progress:
// the routine is called before the first chunk and after each chunk and may cancel or stop the
// copy; a restartable copy continues where an earlier copy to the same target stopped. Source
// and target may be share addresses (see share_path.h) or local paths.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

namespace hv::platform {

enum class CopyProgressAnswer
{
    Continue, // go on
    Cancel,   // end the copy
    Stop,     // end the copy so that it can be restarted
};

// (size of the source, bytes of the target written so far, counting resumed bytes).
using CopyProgressRoutine =
    std::function<CopyProgressAnswer(std::uint64_t totalSize, std::uint64_t transferred)>;

enum CopyFlags : unsigned
{
    kCopyNone = 0,
    // An existing target no longer than the source is taken as the start of this copy and
    // continued; otherwise the target is replaced.
    kCopyRestartable = 1,
};

// The chunk the copy reads and writes at a time.
constexpr std::size_t kCopyChunkSize = 1024 * 1024;

// Copies `source` to `target`. No error: the target is complete and flushed to disk. An answer
// Cancel or Stop, or a nonzero `cancel` flag seen before a chunk: kErrorRequestAborted, and the
// partial target is kept (flushed) for the caller to restart or remove. Other failures: the
// error of the failing call (kErrorFileNotFound / kErrorPathNotFound for a missing source or
// target folder, kErrorBadPathname for an address that leaves its share, else errno).
std::error_code CopyFileWithProgressRoutine(const std::string& source, const std::string& target,
                                            const CopyProgressRoutine& routine,
                                            const std::atomic<std::int32_t>* cancel,
                                            unsigned flags);

} // namespace hv::platform
