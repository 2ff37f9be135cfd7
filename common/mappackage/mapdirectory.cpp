// Filling the map package directory from the map package folder, and adding and removing
// single packages.
#include "common/mappackage/mapdirectory.h"

#include <algorithm>
#include <locale>

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem/operations.hpp>

#include "common/logging/logger.h"
#include "common/mappackage/mapcheck.h"
#include "common/mappackage/mapfolders.h"
#include "common/system/constants.h"
#include "common/system/formatstring.h"

namespace fs = boost::filesystem;

namespace {

// The error_code overload gives false for a missing or unreadable path instead of throwing, so a
// bad entry is skipped rather than ending the scan.
bool IsRegularFile(const fs::path& path)
{
    boost::system::error_code error;
    return fs::is_regular_file(path, error);
}

bool IsDirectory(const fs::path& path)
{
    boost::system::error_code error;
    return fs::is_directory(path, error);
}

// The failed check that follows a skipped package; a delta's carries the message.
void CheckSkipped(bool delta, const std::exception& e)
{
    if (delta) {
        HV_CHECK_TEXT_MSG(false, "false", e.what());
    } else {
        HV_CHECK_TEXT(false, "false");
    }
}

} // namespace

std::unique_ptr<IMapDirectory> CreateMapDirectory()
{
    return std::make_unique<CMapDirectory>();
}

// Both containers are emptied before the folder is checked, so a wrong path leaves an empty
// directory, not the previous contents. Every subfolder, in name order, is taken as one package
// folder; plain files are ignored. A package that fails does not stop the scan, because
// CreateMapImpl's result is not used. The packages that did load stay held even when the default
// map is missing and this throws.
void CMapDirectory::Refresh(const fs::path& folder)
{
    LogServiceMessage(10, "Refreshing mappackage directory");
    m_Maps.clear();
    m_ByUID.clear();
    if (!IsDirectory(folder)) {
        throw CMapDirectoryIncorrectPathException(folder.string());
    }
    LogServiceMessage(10, FormatString("Refreshing folder '%s'", folder.string().c_str()).c_str());
    for (const fs::path& entry : ListFolderSorted(folder)) {
        if (IsDirectory(entry)) {
            CreateMapImpl(entry);
        }
    }
    LogServiceMessage(
        10, FormatString("Done Refreshing mappackage directory, %d map package(s) successfully "
                         "loaded",
                         static_cast<int>(m_Maps.size()))
                .c_str());
    // GetDefaultMap finds DEFAULT_MAP_UID through m_ByUID, so the default map may come from any
    // package folder and may even be a delta.
    if (GetDefaultMap() == nullptr) {
        HV_CHECK_TEXT(false, "false");
        throw CMapDirectoryNoDefaultMapException();
    }
}

// Deltas are read only after their base has loaded, and a failing delta still gives true. For
// example, base A loads, deltas/d1 loads and deltas/d2 fails: A and d1 are held and the result is
// true.
bool CMapDirectory::CreateMapImpl(const fs::path& packageFolder)
{
    const fs::path metadataFile = packageFolder / METADATA_MRF;
    if (!IsRegularFile(metadataFile) || !LoadPackage(metadataFile, false)) {
        return false;
    }
    // The base is held now, so its deltas find it.
    const fs::path deltasFolder = packageFolder / DELTAS_FOLDER;
    if (!IsDirectory(deltasFolder)) {
        return true;
    }
    // Deltas load in folder name order, and an entry without a metadata file is passed over
    // without a log line.
    for (const fs::path& entry : ListFolderSorted(deltasFolder)) {
        const fs::path deltaFile = entry / METADATA_MRF;
        if (IsRegularFile(deltaFile)) {
            LoadPackage(deltaFile, true);
        }
    }
    return true;
}

// The verification handler must come before the std::exception handler:
// CMapPackageVerificationException derives from std::exception, so in the other order its lists of
// missing files would never be logged. When the constructor throws, Add is never reached, so
// nothing is held.
bool CMapDirectory::LoadPackage(const fs::path& metadataFile, bool delta)
{
    try {
        Add(std::make_unique<CMapImpl>(metadataFile, this));
        return true;
    } catch (const CMapPackageVerificationException& e) {
        LogMapPackageVerifyException(metadataFile, e, delta);
        CheckSkipped(delta, e);
    } catch (const std::exception& e) {
        // Map package failures and anything else one package folder can raise (a malformed
        // UUID, a file-system error): only this package is skipped.
        LogMapPackageCreateException(metadataFile, e, delta);
        CheckSkipped(delta, e);
    }
    return false;
}

void CMapDirectory::LogMapPackageCreateException(const fs::path& metadataFile,
                                                 const std::exception& exception, bool delta)
{
    const std::string text = std::string(delta ? "[LOCAL] Exception trying to create delta map "
                                                 "package with path '"
                                               : "[LOCAL] Exception trying to create map "
                                                 "package with path '") +
                             metadataFile.string() + "' (" + exception.what() + ")";
    LogServiceMessage(50, text.c_str());
}

void CMapDirectory::LogMapPackageVerifyException(const fs::path& metadataFile,
                                                 const CMapPackageVerificationException& exception,
                                                 bool delta)
{
    std::string text = std::string(delta ? "[LOCAL] Exception trying to verify delta map "
                                           "package with path '"
                                         : "[LOCAL] Exception trying to verify map package "
                                           "with path '") +
                       metadataFile.string() + "' (" + exception.what() + ")";
    // An empty list adds nothing. Every path ends in ",\n", the last one too, so two missing actor
    // files a and b add "\nMissing actor files:\na,\nb,\n".
    auto appendList = [&text](const char* title,
                              const CMapPackageVerificationException::PathList& files) {
        if (files.empty()) {
            return;
        }
        text += std::string("\n") + title + "\n";
        for (const fs::path& file : files) {
            text += file.string() + ",\n";
        }
    };
    appendList("Missing actor files:", exception.m_MissingActorFiles);
    appendList("Missing texture files:", exception.m_MissingTextureFiles);
    LogServiceMessage(50, text.c_str());
}

// A missing file gives nullptr with no log line. A package opened here joins the same list as the
// loaded ones, so lists and lookups include it. If its UUID is already held, GetMap still answers
// the earlier package, because m_ByUID keeps the first one in front.
IMapPackage* CMapDirectory::OpenMapPackage(const fs::path& metadataFile)
{
    if (!IsRegularFile(metadataFile)) {
        return nullptr;
    }
    try {
        return Add(std::make_unique<CMapImpl>(metadataFile, this));
    } catch (const std::exception& e) {
        // Map package failures, and a malformed UUID or a file-system error of this file.
        LogServiceMessage(50, e.what());
        HV_CHECK_TEXT(false, "false");
    }
    return nullptr;
}

// The raw pointer is taken before the move, which empties `map`. It stays valid when m_Maps
// reallocates, because only the unique_ptr objects move. Appending to the UUID's vector keeps it
// in the order of m_Maps.
CMapImpl* CMapDirectory::Add(std::unique_ptr<CMapImpl> map)
{
    CMapImpl* held = map.get();
    m_Maps.push_back(std::move(map));
    m_ByUID[held->GetUID()].push_back(held);
    return held;
}

// A null package, or one not held here, is ignored. Dropping the UUID's vector once it is empty
// keeps FindMap from calling front() on an empty vector.
void CMapDirectory::CloseMapPackage(IMapPackage* package)
{
    if (package == nullptr) {
        return;
    }
    auto indexed = m_ByUID.find(package->GetUID());
    if (indexed == m_ByUID.end()) {
        return;
    }
    std::vector<CMapImpl*>& sameUID = indexed->second;
    auto entry = std::find(sameUID.begin(), sameUID.end(), package);
    if (entry == sameUID.end()) {
        return;
    }
    sameUID.erase(entry);
    if (sameUID.empty()) {
        m_ByUID.erase(indexed);
    }
    // The index lookup above found the package, so it is in m_Maps. Erasing destroys it, and the
    // caller's pointer must not be used afterwards.
    m_Maps.erase(std::find_if(m_Maps.begin(), m_Maps.end(),
                              [package](const auto& map) { return map.get() == package; }));
}

IMapPackage* CMapDirectory::CreateMap(const std::string& name, const IMap* templateMap)
{
    const std::string trimmed = boost::algorithm::trim_copy(name, std::locale());
    if (trimmed.empty() || trimmed.find_first_of("<>:/\\|?*") != std::string::npos) {
        throw CMapDirectoryException("map name contains invalid characters!");
    }
    CMapImpl* map = Add(std::make_unique<CMapImpl>());
    map->SetName(trimmed);
    if (templateMap != nullptr) {
        // The base UUID is copied first because the path setters below branch on IsBaseMap, which
        // reads it: for a delta template they demand non-empty paths and set content bits, and for
        // a base template the delta paths are ignored.
        map->SetBaseUID(templateMap->GetBaseUID());
        map->SetAuthor(templateMap->GetAuthor());
        map->SetCopyright(templateMap->GetCopyright());
        map->SetDescription(templateMap->GetDescription());
        map->SetTerrainMapPath(templateMap->GetTerrainMapPath());
        map->SetLNTHeightMapPath(templateMap->GetLNTHeightMapPath());
        map->SetHNTHeightMapPath(templateMap->GetHNTHeightMapPath());
        map->SetDeltaLNTHeightMapPath(templateMap->GetDeltaLNTHeightMapPath());
        map->SetDeltaHNTHeightMapPath(templateMap->GetDeltaHNTHeightMapPath());
        map->SetSourceMaps(templateMap->GetSourceTerrainMap(), templateMap->GetSourceHeightMap());
        map->SetMapInformation(templateMap->GetMapInformation());
        map->SetSimulatedDate(templateMap->GetSimulatedDate());
    }
    return map;
}
