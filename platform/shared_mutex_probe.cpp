#include "platform/shared_mutex_probe.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>

namespace hv::platform {

namespace {

constexpr std::size_t kWords = sizeof(pthread_mutex_t) / sizeof(std::int32_t);

std::int32_t WordAt(const pthread_mutex_t& mutex, std::size_t offset)
{
    std::int32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&mutex) + offset, sizeof word);
    return word;
}

pthread_mutex_t FreshMutex(bool shared)
{
    pthread_mutexattr_t attributes;
    ::pthread_mutexattr_init(&attributes);
    if (shared) {
        ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    }
    pthread_mutex_t mutex;
    ::pthread_mutex_init(&mutex, &attributes);
    ::pthread_mutexattr_destroy(&attributes);
    return mutex;
}

// The kind: the one word in which a fresh shared mutex differs from a fresh private one.
// The lock word: each other zero word is set to 1 in turn in a private copy; a try-lock fails
// only when the set word is the lock word (the rest of a plain mutex is bookkeeping that a
// try-lock does not read).
std::optional<SharedMutexShape> Probe()
{
    const pthread_mutex_t shared = FreshMutex(true);
    const pthread_mutex_t plain = FreshMutex(false);
    std::optional<std::size_t> kindWord;
    std::optional<std::size_t> lockWord;
    for (std::size_t k = 0; k < kWords; ++k) {
        const std::size_t offset = k * sizeof(std::int32_t);
        if (WordAt(shared, offset) != WordAt(plain, offset)) {
            if (kindWord) {
                return std::nullopt;
            }
            kindWord = offset;
        }
        if (WordAt(shared, offset) != 0) {
            continue; // set by the library: not a free lock word
        }
        pthread_mutex_t probe = shared;
        const std::int32_t taken = 1;
        std::memcpy(reinterpret_cast<unsigned char*>(&probe) + offset, &taken, sizeof taken);
        const int result = ::pthread_mutex_trylock(&probe);
        if (result == 0) {
            ::pthread_mutex_unlock(&probe);
        } else if (result == EBUSY) {
            if (lockWord) {
                return std::nullopt;
            }
            lockWord = offset;
        }
    }
    if (!kindWord || !lockWord || *kindWord == *lockWord) {
        return std::nullopt;
    }
    return SharedMutexShape{*lockWord, *kindWord, WordAt(shared, *kindWord)};
}

} // namespace

const std::optional<SharedMutexShape>& ProbedSharedMutexShape()
{
    static const std::optional<SharedMutexShape> shape = Probe();
    return shape;
}

bool IsPlainSharedKind(const SharedMutexShape& shape, std::int32_t kind)
{
    const auto plain = static_cast<std::uint32_t>(shape.plainKind);
    const auto value = static_cast<std::uint32_t>(kind);
    if (plain == 0 || (value & plain) != plain) {
        return false;
    }
    // The fresh kind's highest bit: anything else at or below it is another type.
    std::uint32_t highest = 1u << 31;
    while ((plain & highest) == 0) {
        highest >>= 1;
    }
    const std::uint32_t atOrBelow = highest | (highest - 1);
    return (value & atOrBelow) == plain;
}

} // namespace hv::platform
