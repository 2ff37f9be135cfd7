#pragma once
// Folders of a package that are derived from its file paths.
#include <cstddef>
#include <string>
#include <unordered_map>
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

// Finds paths whose elements may differ in ASCII letter case from the names on disk, as
// packages made on Windows expect. A folder is listed only when an element is not found under
// its exact name, and then once for the life of the object: finding every file of a package
// takes time linear in their number. Keep one object for one package load; it does not see
// entries created after their folder was listed.
class CLetterCaseFinder
{
public:
    // `relative` below `folder`, each element taken under its exact name when that exists,
    // else under the first entry, in name order, whose name differs only in letter case.
    // Empty when nothing matches.
    boost::filesystem::path Find(const boost::filesystem::path& folder,
                                 const boost::filesystem::path& relative);
    // How many folders have been listed so far.
    std::size_t FoldersListed() const { return m_Folders.size(); }

private:
    // Lower-case entry name to the entry's path.
    using NameIndex = std::unordered_map<std::string, boost::filesystem::path>;
    const NameIndex& IndexOf(const boost::filesystem::path& folder);

    std::unordered_map<std::string, NameIndex> m_Folders;
};
