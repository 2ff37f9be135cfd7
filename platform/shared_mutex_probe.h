#pragma once
// Where the C library keeps the lock word and the kind of a process-shared mutex, learnt from
// the library's own behaviour rather than from its private structure layout, which differs
// between builds.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace hv::platform {

struct SharedMutexShape
{
    std::size_t lockWord = 0;   // byte offset of the 32-bit lock word (0 free, non-zero taken)
    std::size_t kindWord = 0;   // byte offset of the 32-bit kind word
    std::int32_t plainKind = 0; // the kind word of a fresh plain mutex made for sharing
};

// Found once, on private mutexes of this process only; nothing when the library's behaviour
// names no single lock word or kind word.
const std::optional<SharedMutexShape>& ProbedSharedMutexShape();

// Whether a kind word is that of a plain shared mutex: every bit of the fresh plain kind, and
// otherwise only marks the library adds above it (lock elision on first use). A bit below it
// makes another type (recursive, checking, robust, priority), whose locking is not the plain
// lock word's.
bool IsPlainSharedKind(const SharedMutexShape& shape, std::int32_t kind);

} // namespace hv::platform
