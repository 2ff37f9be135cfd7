#pragma once
// Room for an extracted package: free space checked before extraction, and a full disk told
// apart from other failures during it.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

namespace DAZodOravazore {

// True when the volume of each folder (or of its nearest existing parent) has `size` bytes
// available; otherwise `shortage` names the first folder that lacks them.
bool HasRoomFor(std::uint64_t size, const std::vector<boost::filesystem::path>& folders,
                std::string& shortage);

// True when the failure is a volume or quota without room for the data.
bool IsDiskFull(const std::exception& failure);

} // namespace DAZodOravazore
