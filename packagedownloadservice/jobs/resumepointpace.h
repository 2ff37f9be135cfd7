#pragma once
// How closely the saved resume point of a running download follows its archive: the first
// point is named as soon as a megabyte has arrived or a second has passed, and later ones about
// once a second.
#include <chrono>
#include <cstdint>

namespace DAZodOravazore {

constexpr std::uint64_t kFirstResumePointBytes = 1024 * 1024;
constexpr std::chrono::steady_clock::duration kResumePointInterval = std::chrono::seconds(1);

} // namespace DAZodOravazore
