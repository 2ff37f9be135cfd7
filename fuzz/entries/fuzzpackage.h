#pragma once
// Package folders as the model writes them, shared by the seed writer and the metadata entry.
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

namespace hv::fuzz {

// The UUID of the base package of FuzzPackageDocument; deltas name it as their base.
boost::uuids::uuid FuzzBaseUid();

// Creates the package's map files and artwork in `folder` and returns the metadata document
// the model writes for a base package (under FuzzBaseUid) or for a delta of it.
std::string FuzzPackageDocument(const boost::filesystem::path& folder, bool delta);

} // namespace hv::fuzz
