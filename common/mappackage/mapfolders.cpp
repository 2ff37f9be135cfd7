/*
 * Derives package folders from file paths, lists folders in a fixed name order, and resolves
 * relative paths whose letter case differs from the names on disk. ListFolderSorted serves both
 * the directory scan and CLetterCaseFinder. CLetterCaseFinder keeps one lower-case name index per
 * folder, built the first time an element is not found under its exact name.
 */
#include "common/mappackage/mapfolders.h"

#include <algorithm>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include "common/logging/logger.h"
#include "common/system/formatstring.h"

namespace fs = boost::filesystem;

// For a terrain map "/m/A/x", this gives "/m/A". With no terrain map and a height map "/m/B/y", it
// gives "/m/B".
fs::path BasePackageFolder(const IMap& base)
{
    const fs::path terrainMap = base.GetTerrainMapPath();
    return (terrainMap.empty() ? base.GetLNTHeightMapPath() : terrainMap).parent_path();
}

std::vector<fs::path> ListFolderSorted(const fs::path& folder)
{
    std::vector<fs::path> entries;
    boost::system::error_code error;
    fs::directory_iterator it(folder, error);
    // The first error ends the listing, and the entries read before it are kept and sorted.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) {
        LogServiceMessage(50, FormatString("Could not list folder '%s' (%s)",
                                           folder.string().c_str(), error.message().c_str())
                                  .c_str());
    }
    // All entries share the folder, so comparing whole texts orders them by name, as path
    // comparison would, without splitting every path into its elements at each comparison.
    std::sort(entries.begin(), entries.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return entries;
}

namespace {

// Only A to Z are changed, so names that differ in case only in non-ASCII letters do not match.
std::string AsciiLowerCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace

const CLetterCaseFinder::NameIndex& CLetterCaseFinder::IndexOf(const fs::path& folder)
{
    // The cache key is the folder's text, so the same folder spelled another way is listed again.
    auto known = m_Folders.find(folder.string());
    if (known != m_Folders.end()) {
        return known->second;
    }
    NameIndex index;
    for (fs::path& entry : ListFolderSorted(folder)) {
        // Listed in name order: the first of several names that differ only in case wins.
        index.emplace(AsciiLowerCase(entry.filename().string()), std::move(entry));
    }
    // The returned reference stays valid while later folders are added, because unordered_map does
    // not move its elements on rehash.
    return m_Folders.emplace(folder.string(), std::move(index)).first->second;
}

// Each element is first tried under its exact name, which needs no listing. After a case match,
// the walk continues from the name found on disk. An empty `relative` gives `folder` itself. If
// "actors/tree" is on disk and "Actors/Tree" is asked, the package folder is listed, then the
// actors folder.
fs::path CLetterCaseFinder::Find(const fs::path& folder, const fs::path& relative)
{
    fs::path found = folder;
    for (const fs::path& element : relative) {
        boost::system::error_code error;
        if (fs::exists(found / element, error)) {
            found /= element;
            continue;
        }
        const NameIndex& index = IndexOf(found);
        auto match = index.find(AsciiLowerCase(element.string()));
        if (match == index.end()) {
            return {};
        }
        found = match->second;
    }
    return found;
}
