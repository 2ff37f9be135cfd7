#pragma once
// Folders of a package that are derived from its file paths.
#include <vector>

#include <boost/filesystem/path.hpp>

#include "common/mappackage/imap.h"

// The folder of a base package: the folder of its terrain map, or of its low-resolution
// height map when it has no terrain map; empty when it has neither.
boost::filesystem::path BasePackageFolder(const IMap& base);

// The entries of a folder in name order, so that results do not depend on the order the file
// system lists them in. A folder that cannot be read, wholly or in part, logs an error and
// gives what could be read.
std::vector<boost::filesystem::path> ListFolderSorted(const boost::filesystem::path& folder);

// `relative` below `folder`. An element that is missing may be matched by an entry of the same
// folder whose name differs only in ASCII letter case, as packages made on Windows expect.
// Empty when nothing matches.
boost::filesystem::path FindIgnoringCase(const boost::filesystem::path& folder,
                                         const boost::filesystem::path& relative);
