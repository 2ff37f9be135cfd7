/*
 * Packs a published package for upload. DeployPackage reads the metadata, extends the destination
 * by the package UUID, gathers and checks the file set, then writes the archive, copies the
 * metadata and writes the info file, in that order. Failures while reading the metadata return
 * before the destination folder is made. The outputs are reset first, so a caller never sees
 * values left from an earlier package.
 */
#include "packagedownloadservice/deployment/deploypackage.h"

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "common/logging/logger.h"
#include "common/mappackage/mappackageimpl.h"
#include "common/system/constants.h"
#include "common/zip/ziparchive.h"
#include "packagedownloadservice/deployment/deploymentfileset.h"
#include "packagedownloadservice/deployment/deploymentinfofile.h"
#include "platform/copy_with_progress.h"

namespace fs = boost::filesystem;

namespace {

// The platform's chunked copy: Boost's copy_file fails between volumes (the deploy folder is
// often on another one than the package) instead of falling back to reading and writing.
void CopyMetadataFile(const fs::path& source, const fs::path& target)
{
    // Both callback arguments are null, so no progress is reported; a failure becomes a
    // filesystem_error, which DeployPackage does not catch and so passes on to its caller.
    const std::error_code error = hv::platform::CopyFileWithProgressRoutine(
        source.string(), target.string(), nullptr, nullptr, hv::platform::kCopyNone);
    if (error) {
        throw fs::filesystem_error(
            "copy_file", source, target,
            boost::system::error_code(error.value(), boost::system::system_category()));
    }
}

constexpr int TRACE = 30;
constexpr int WARN = 40;
constexpr int ERROR = 50;

void Trace(const std::string& text)
{
    LogServiceMessage(TRACE, text.c_str());
}

struct PackageMetadata
{
    std::string name, author, description;
    boost::uuids::uuid uid{}, baseUid{};
    bool published = false;
    std::string sourceHeightMap, sourceTerrainMap;
    MapFileList files;
    uint64_t totalSize = 0;
};

// Reads the metadata unverified; a malformed UUID text counts as unreadable too.
bool ReadMetadata(const fs::path& metadataFile, PackageMetadata& metadata)
{
    try {
        // Any exception from the reader becomes false, so DeployPackage returns 3 instead of
        // throwing.
        return CMapImpl::GetUnverifiedMetadataInformation(
            metadataFile, metadata.name, metadata.author, metadata.description, metadata.uid,
            metadata.baseUid, metadata.published, metadata.sourceHeightMap,
            metadata.sourceTerrainMap, metadata.files, metadata.totalSize);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

int DeployPackage(const fs::path& packageFolder, fs::path& destFolder, boost::uuids::uuid* outUid,
                  std::string* outName, const std::function<bool()>& gate)
{
    // Reset first so that every early return leaves the nil UUID and an empty name.
    if (outUid) {
        *outUid = NIL_UID;
    }
    if (outName) {
        outName->clear();
    }
    Trace("Packaging '" + packageFolder.string() + "'");
    Trace("Compressing files");

    const fs::path metadataFile = packageFolder / METADATA_MRF;
    if (!fs::exists(metadataFile)) {
        LogServiceMessage(ERROR, ("'" + METADATA_MRF.string() + "' not found!").c_str());
        return 2;
    }
    PackageMetadata metadata;
    if (!ReadMetadata(metadataFile, metadata)) {
        LogServiceMessage(WARN, "Failed to retrieve package metadata information!");
        return 3;
    }
    // destFolder is the caller's path, which gains the UUID here even when the package then proves
    // unpublished and 1 is returned.
    destFolder /= to_string(metadata.uid);
    Trace("Successfully looked up package metadata");
    if (!metadata.published) {
        LogServiceMessage(ERROR,
                          "Map package is not published - can not deploy unpublished packages!");
        return 1;
    }
    // Handed out only after the published check, so return code 1 leaves them nil and empty.
    if (outUid) {
        *outUid = metadata.uid;
    }
    if (outName) {
        *outName = metadata.name;
    }

    // weakly_canonical also works on a folder that does not exist yet.
    Trace("Deploying map into '" + fs::weakly_canonical(destFolder).string() + "'");
    // Makes only the last level; an existing folder is kept, and a missing parent throws
    // filesystem_error to the caller.
    fs::create_directory(destFolder);
    const fs::path actors = packageFolder / ACTORS_FOLDER;
    if (fs::exists(actors)) {
        // Only traces; the actors files themselves are gathered by CollectDeploymentFiles.
        Trace("Manually adding all files in '" + fs::absolute(actors).string() + "'");
    }
    const DeploymentFileSet fileSet = CollectDeploymentFiles(packageFolder, metadata.files);
    if (fileSet.refused) {
        LogServiceMessage(ERROR, ("Refusing to deploy '" + fileSet.refused->string() +
                                  "': it lies outside the package folder")
                                     .c_str());
        // The UUID folder made above stays when the file set is refused.
        return 3;
    }
    Trace("Adding " + std::to_string(fileSet.files.size()) + " files to the archive");

    try {
        // The archive comes first: a stop or an archive failure throws before the metadata copy
        // and the info file, so neither is written then.
        ZipArchive::Compress(destFolder / ARCHIVE_ZIP, fileSet.files, packageFolder, gate);
        Trace("Copying the metadata file");
        // A failed copy throws past the catches below, leaving the archive already written in
        // place.
        CopyMetadataFile(metadataFile, destFolder / METADATA_MRF);
        Trace("Creating info file");
        WriteDeploymentInfoFile(metadata.name, metadata.author, metadata.description, fileSet.files,
                                metadata.baseUid, metadata.sourceTerrainMap,
                                metadata.sourceHeightMap, packageFolder, destFolder);
        Trace("Success!");
        return 0;
    } catch (const ZipArchive::ZipStoppedException&) {
        Trace("Packing stopped");
        return kDeploymentStopped;
    } catch (const ZipArchive::ZipArchiveException& e) {
        LogServiceMessage(ERROR,
                          (std::string("Encountered exception (") + e.what() + ")!").c_str());
        return 4;
    }
}
