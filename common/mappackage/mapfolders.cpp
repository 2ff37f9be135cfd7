#include "common/mappackage/mapfolders.h"

#include <algorithm>
#include <strings.h>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include "common/logging/logger.h"
#include "common/system/formatstring.h"

namespace fs = boost::filesystem;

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
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) {
        LogServiceMessage(50, FormatString("Could not list folder '%s' (%s)",
                                           folder.string().c_str(), error.message().c_str())
                                  .c_str());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

fs::path FindIgnoringCase(const fs::path& folder, const fs::path& relative)
{
    fs::path found = folder;
    for (const fs::path& element : relative) {
        boost::system::error_code error;
        if (fs::exists(found / element, error)) {
            found /= element;
            continue;
        }
        const std::vector<fs::path> entries = ListFolderSorted(found);
        auto match = std::find_if(entries.begin(), entries.end(), [&](const fs::path& entry) {
            return strcasecmp(entry.filename().c_str(), element.c_str()) == 0;
        });
        if (match == entries.end()) {
            return {};
        }
        found = *match;
    }
    return found;
}
