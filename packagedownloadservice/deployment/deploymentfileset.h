#pragma once
#include <optional>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "common/mappackage/mapvaluetypes.h"

// The files a package deployment archives: packageFolder / f for every file f its metadata
// lists, and every regular file below packageFolder / "actors", each once, in path order.
struct DeploymentFileSet
{
    std::vector<boost::filesystem::path> files;
    // The first file that resolves outside the package folder (through "..", an absolute
    // name or a symbolic link); the set is then incomplete and must not be used.
    std::optional<boost::filesystem::path> refused;
};

DeploymentFileSet CollectDeploymentFiles(const boost::filesystem::path& packageFolder,
                                         const MapFileList& listedFiles);
