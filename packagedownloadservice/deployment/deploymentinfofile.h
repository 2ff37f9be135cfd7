#pragma once
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

// Writes "<name> [base].txt" (or " [delta].txt" when baseUid is not nil) into `folder`: the
// package's name, author, description, source maps, base UUID and the archived files
// relative to `packageFolder`, one value a line, lines ending in CR LF. A file that cannot
// be created is silently left out.
void WriteDeploymentInfoFile(const std::string& name, const std::string& author,
                             const std::string& description,
                             const std::vector<boost::filesystem::path>& files,
                             const boost::uuids::uuid& baseUid, const std::string& terrainMap,
                             const std::string& heightMap,
                             const boost::filesystem::path& packageFolder,
                             const boost::filesystem::path& folder);

// The info file's name for a package name: '/', '\' and NUL would make it a path or cut it
// short, so they become '_'.
std::string DeploymentInfoFileName(const std::string& name, bool isDelta);
