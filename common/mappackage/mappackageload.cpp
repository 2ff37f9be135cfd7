// Loading a package from its metadata file and verifying it.
#include <boost/filesystem/operations.hpp>

#include "common/mappackage/mapfolders.h"
#include "common/mappackage/mappackageimpl.h"
#include "common/system/constants.h"
#include "common/tinyxml2/xmlhelper.h"

namespace fs = boost::filesystem;

namespace {

// The "mappackage" document of an ".xml" or ".mrf" file, chosen by the exact extension.
CXMLHelper LoadDocument(const fs::path& metadataFile)
{
    CXMLHelper helper;
    const fs::path extension = metadataFile.extension();
    if (extension == XML_EXTENSION) {
        if (!helper.LoadFile(metadataFile.c_str())) {
            throw CMapPackageException("Could not open XML root element");
        }
    } else if (extension == MRF_EXTENSION) {
        if (!helper.LoadResourceFile(metadataFile.c_str())) {
            throw CMapPackageException("Could not open MRF root element");
        }
    } else {
        throw CMapPackageException("Unknown file extension");
    }
    return helper;
}

// A map file that is missing under the name the document gives, but present under a name
// that differs only in letter case, is taken under its real name.
void ResolveLetterCase(fs::path& path, CLetterCaseFinder& finder)
{
    boost::system::error_code error;
    if (path.empty() || fs::exists(path, error)) {
        return;
    }
    fs::path found = finder.Find(path.parent_path(), path.filename());
    if (!found.empty()) {
        path = std::move(found);
    }
}

} // namespace

CMapImpl::CMapImpl(const fs::path& metadataFile, const IMapDirectory* directory) : CMapImpl()
{
    const fs::path packageFolder = fs::weakly_canonical(fs::absolute(metadataFile).parent_path());
    const CXMLHelper document = LoadDocument(metadataFile);
    const int version = ReadMetadata(*document.m_Current, packageFolder);
    // One finder for the whole load: each folder is listed at most once.
    CLetterCaseFinder finder;
    for (fs::path* path : {&m_TerrainMapPath, &m_LNTHeightMapPath, &m_HNTHeightMapPath,
                           &m_DeltaLNTHeightMapPath, &m_DeltaHNTHeightMapPath}) {
        ResolveLetterCase(*path, finder);
    }

    if (IsBaseMap()) {
        m_ContentFlags = 0;
    } else if (directory == nullptr || directory->GetMap(m_BaseUID) == nullptr) {
        throw CMapPackageException("Could not find base map for delta map!");
    }
    // Before linking and PostLoadInit: the checksum covers only what the document names.
    if (!VerifyChecksum(version)) {
        throw CMapPackageVerificationException("Checksum verification failed!");
    }
    if (!IsBaseMap()) {
        LinkUpDelta(directory);
    }
    PostLoadInit(version);
    VerifyArtwork(finder);
    if (!VerifyClassInvariant()) {
        throw CMapPackageException("Class invariant verification failed!");
    }
}
