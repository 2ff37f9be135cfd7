// Saving a package's metadata as a version 10 "metadata.mrf" into the folder that holds its
// files, optionally publishing it.
#include <algorithm>
#include <chrono>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include "common/mappackage/mapcheck.h"
#include "common/mappackage/mappackageimpl.h"
#include "common/resource/resourceutils.h"
#include "common/system/constants.h"
#include "common/system/hvexception.h"
#include "common/system/removedfile.h"
#include "common/system/systemutils.h"
#include "common/tinyxml2/xmlhelper.h"

namespace fs = boost::filesystem;

namespace {

// Dates are kept in 100 ns ticks.
constexpr int64_t TICKS_PER_SECOND = 10000000;

int64_t CurrentSeconds()
{
    using namespace std::chrono;
    // Whole seconds since the epoch; the fraction is dropped.
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

bool IsDirectory(const fs::path& path)
{
    boost::system::error_code error;
    // The error_code overload gives false for a missing or unreadable folder instead of throwing.
    return fs::is_directory(path, error);
}

bool HasExtension(const fs::path& path, std::initializer_list<const char*> extensions)
{
    // extension() includes the dot and takes only the last one: "Tree.DDS" gives ".DDS", which
    // matches ".dds"; a name without a dot matches nothing.
    const std::string extension = path.extension().string();
    return std::any_of(extensions.begin(), extensions.end(), [&](const char* wanted) {
        return boost::algorithm::iequals(extension, wanted);
    });
}

// The regular files below `folder` with one of the extensions, relative to it, with their
// sizes, in name order. Links to folders are not followed.
MapFileList ScanArtwork(const fs::path& folder, std::initializer_list<const char*> extensions)
{
    MapFileList files;
    boost::system::error_code error;
    fs::recursive_directory_iterator it(folder, error);
    // A missing folder sets `error` and gives an empty list; a failure while advancing ends the
    // scan, keeping the files found so far.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        boost::system::error_code statusError;
        // An entry whose status cannot be read is skipped.
        if (fs::is_regular_file(it->path(), statusError) && HasExtension(it->path(), extensions)) {
            files.emplace_back(it->path().lexically_relative(folder),
                               CMapImpl::FindFileSize(it->path()));
        }
    }
    // Sorting makes the saved lists independent of directory iteration order.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

void CMapImpl::CommitToFile(const fs::path& target, const IMapDirectory* directory, bool publish,
                            const std::string& comment)
{
    // Both checks run before anything is changed, so a throw here leaves the package as it was.
    if (!VerifyClassInvariant()) {
        throw CMapPackageException("Cannot save invalid map!");
    }
    if (m_Checksum != 0) {
        throw CMapPackageException("Map already published!");
    }
    // canonical throws if the target's folder does not exist; it also resolves links, so the
    // stored paths are absolute as FindChecksum requires.
    const fs::path targetFolder = fs::canonical(fs::absolute(target).parent_path());
    const bool base = IsBaseMap();

    // The files move into the target folder and are measured there. A base without a
    // terrain map keeps none.
    if (!m_TerrainMapPath.empty() && (base || (m_ContentFlags & MAP_CONTENT_TERRAIN_MAP))) {
        // Only the file name is kept: "/tmp/x/a.ter" saved as "/maps/m/metadata.mrf" becomes
        // "/maps/m/a.ter"; nothing is copied, so the file must already be there to be measured.
        SetTerrainMapPath(targetFolder / m_TerrainMapPath.filename());
        m_TerrainMapSize = FindFileSize(m_TerrainMapPath);
    }
    if (base && !m_LNTHeightMapPath.empty()) {
        SetLNTHeightMapPath(targetFolder / m_LNTHeightMapPath.filename());
        m_LNTHeightMapSize = FindFileSize(m_LNTHeightMapPath);
    } else {
        // Reached by a base without an LNT height map, which fails this check; a delta passes.
        HV_CHECK_TEXT(!base, "false");
    }
    if (!base && (m_ContentFlags & MAP_CONTENT_DELTA_LNT)) {
        SetDeltaLNTHeightMapPath(targetFolder / m_DeltaLNTHeightMapPath.filename());
        m_DeltaLNTHeightMapSize = FindFileSize(m_DeltaLNTHeightMapPath);
    } else {
        // A base holding a delta LNT path fails here.
        HV_CHECK_TEXT(!base || m_DeltaLNTHeightMapPath.empty(), "false");
    }
    if (base && !m_HNTHeightMapPath.empty()) {
        SetHNTHeightMapPath(targetFolder / m_HNTHeightMapPath.filename());
        m_HNTHeightMapSize = FindFileSize(m_HNTHeightMapPath);
    }
    if (!base && (m_ContentFlags & MAP_CONTENT_DELTA_HNT)) {
        SetDeltaHNTHeightMapPath(targetFolder / m_DeltaHNTHeightMapPath.filename());
        m_DeltaHNTHeightMapSize = FindFileSize(m_DeltaHNTHeightMapPath);
    } else {
        HV_CHECK_TEXT(!base || !(m_ContentFlags & MAP_CONTENT_DELTA_HNT), "false");
    }

    MetadataWriteOptions options;
    options.comment = comment;
    options.saveDateSeconds = CurrentSeconds();
    // Cleared first, so a delta saves no artwork lists and a base only what it finds now.
    m_CustomFiles.clear();
    m_CustomTerrainTextures.clear();
    if (base) {
        const fs::path packageFolder = GetPackageDirectory(true);
        const fs::path actors = packageFolder / ACTORS_FOLDER;
        const fs::path terrain = packageFolder / TERRAIN_FOLDER;
        if (IsDirectory(actors)) {
            // Set whenever the folder exists, even when it holds no matching file.
            options.writeCustomFiles = true;
            m_CustomFiles = ScanArtwork(actors, {".x", ".mrf", ".dds", ".txt"});
        }
        if (IsDirectory(terrain)) {
            options.writeCustomFiles = true;
            m_CustomTerrainTextures = ScanArtwork(terrain, {".dds"});
        }
    }
    // Computed after the paths, sizes and artwork lists are final; without `publish` it stays 0
    // and the verification below passes.
    m_Checksum = publish ? FindChecksum(MAP_PACKAGE_VERSION) : 0;

    // For a published save this measures every file a second time, so a file whose size changes
    // between the two measurements makes the save fail.
    if (!VerifyChecksum(MAP_PACKAGE_VERSION)) {
        throw CMapPackageVerificationException("Failed to verify map package");
    }
    if (target.extension() != MRF_EXTENSION) {
        throw CMapPackageException("Failed to save map package, invalid file extension");
    }

    CXMLHelper document;
    WriteMetadata(*document.NewDocument(), options);
    // Each % becomes a random hex digit, so concurrent saves use different temporary files.
    const CRemovedFile xmlFile(GetTemporaryFolder() / fs::unique_path("Brannoc_map%%%%-%%%%"));
    if (!document.SaveFile(xmlFile.path().c_str())) {
        throw CMapPackageException("Failed to save map package to temp file");
    }
    // The container is written beside the target and then renamed over it, so a failed
    // write never leaves a damaged "metadata.mrf" behind.
    const CRemovedFile partFile(targetFolder / fs::unique_path("metadata-%%%%-%%%%.part"));
    try {
        ResourceUtils::CreateResourceFile(partFile.path().c_str(), {0}, {xmlFile.path().string()},
                                          "");
    } catch (const CHVException& e) {
        // Callers see only CMapPackageException, with the cause's text added.
        throw CMapPackageException(std::string("Failed to save map package resource: ") + e.what());
    }
    boost::system::error_code renameError;
    // The part file sits in the target's folder, so the rename stays within one filesystem and
    // replaces an existing target.
    fs::rename(partFile.path(), target, renameError);
    if (renameError) {
        throw CMapPackageException("Failed to save map package resource: " + renameError.message());
    }

    // Linked only after the file is in place.
    if (!base) {
        LinkUpDelta(directory);
    }
    // An empty path passes; any other needs its kind's extension.
    const auto hasExtension = [](const fs::path& path, const char* extension) {
        return path.empty() || path.extension() == extension;
    };
    HV_CHECK_TEXT(hasExtension(m_TerrainMapPath, ".ter"),
                  "m_TerrainMapPath.empty() || m_TerrainMapPath.extension() == \".ter\"");
    HV_CHECK_TEXT(hasExtension(m_LNTHeightMapPath, ".lnt"),
                  "m_LNTHeightMapPath.empty() || m_LNTHeightMapPath.extension() == \".lnt\"");
    HV_CHECK_TEXT(hasExtension(m_HNTHeightMapPath, ".hnt"),
                  "m_HNTHeightMapPath.empty() || m_HNTHeightMapPath.extension() == \".hnt\"");
    HV_CHECK_TEXT(hasExtension(m_DeltaLNTHeightMapPath, ".dlnt"),
                  "m_DeltaLNTHeightMapPath.empty() || m_DeltaLNTHeightMapPath.extension() == "
                  "\".dlnt\"");
    HV_CHECK_TEXT(hasExtension(m_DeltaHNTHeightMapPath, ".dhnt"),
                  "m_DeltaHNTHeightMapPath.empty() || m_DeltaHNTHeightMapPath.extension() == "
                  "\".dhnt\"");

    // Stored in ticks: 5 s gives 50,000,000.
    m_SaveDate = options.saveDateSeconds * TICKS_PER_SECOND;
    // Rounded down to whole seconds: 123,456,789 ticks become 120,000,000.
    m_SimulatedDate = m_SimulatedDate / TICKS_PER_SECOND * TICKS_PER_SECOND;
}
