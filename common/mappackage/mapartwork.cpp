// Checking that the custom artwork a base package lists is present.
#include <boost/filesystem/operations.hpp>

#include "common/mappackage/mapfolders.h"
#include "common/mappackage/mappackageimpl.h"
#include "common/system/constants.h"

namespace fs = boost::filesystem;

namespace {

// The listed files that are not present below `packageFolder`, as `subFolder` joined with
// their relative paths; a name that differs only in letter case counts as present. Without a
// package folder nothing can be found: every file is missing.
CMapPackageVerificationException::PathList MissingFiles(const fs::path& packageFolder,
                                                        const fs::path& subFolder,
                                                        const MapFileList& files,
                                                        CLetterCaseFinder& finder)
{
    CMapPackageVerificationException::PathList missing;
    for (const auto& file : files) {
        const fs::path relative = subFolder / file.first;
        if (packageFolder.empty() || finder.Find(packageFolder, relative).empty()) {
            missing.push_back(relative);
        }
    }
    return missing;
}

} // namespace

void CMapImpl::VerifyArtwork(CLetterCaseFinder& finder)
{
    if (!IsBaseMap() || (m_CustomFiles.empty() && m_CustomTerrainTextures.empty())) {
        return;
    }
    const fs::path packageFolder = GetPackageDirectory(true);
    auto missingActors = MissingFiles(packageFolder, ACTORS_FOLDER, m_CustomFiles, finder);
    auto missingTextures =
        MissingFiles(packageFolder, TERRAIN_FOLDER, m_CustomTerrainTextures, finder);
    if (!missingActors.empty() || !missingTextures.empty()) {
        throw CMapPackageVerificationException("Missing artwork!", std::move(missingActors),
                                               std::move(missingTextures));
    }
}
