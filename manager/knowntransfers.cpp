/*
 * Keeps, per package UID, the name and size learned from query answers and the window's own
 * requests, plus the base of each delta a query answer named; ReadUploadPackage gives the same
 * pair for a folder about to be uploaded. A later note with a name replaces the earlier one.
 */
#include "manager/knowntransfers.h"

#include "common/mappackage/mappackageimpl.h"
#include "common/system/constants.h"

void CKnownTransfers::NoteQueryAnswer(const PackageDownload::ClientPackageInformation& info)
{
    const PackageDownload::PackageInformation& base = info.m_BasePackage;
    NotePackage(base.m_UID, {base.m_Name, base.m_TransferSize});
    // The delta's fields are read only when the answer marks it a delta.
    if (!info.m_IsDelta)
        return;
    const PackageDownload::PackageInformation& delta = info.m_DeltaPackage;
    NotePackage(delta.m_UID, {delta.m_Name, delta.m_TransferSize});
    // A nil UID on either side would make a useless key or value, so the base link is kept only
    // when both are set.
    if (!delta.m_UID.is_nil() && !base.m_UID.is_nil())
        m_Bases[delta.m_UID] = base.m_UID;
}

void CKnownTransfers::NotePackage(const boost::uuids::uuid& uid, const KnownPackage& package)
{
    // Nil UIDs and empty names are dropped, so a stored entry always has a name; Find gives
    // KnownPackage{} for any other UID.
    if (!uid.is_nil() && !package.name.empty())
        m_Packages[uid] = package;
}

KnownPackage CKnownTransfers::Find(const boost::uuids::uuid& uid) const
{
    const auto found = m_Packages.find(uid);
    return found == m_Packages.end() ? KnownPackage{} : found->second;
}

boost::uuids::uuid CKnownTransfers::BaseOf(const boost::uuids::uuid& delta) const
{
    const auto found = m_Bases.find(delta);
    return found == m_Bases.end() ? boost::uuids::uuid{} : found->second;
}

KnownPackage ReadUploadPackage(const boost::filesystem::path& folder)
{
    std::string name, author, description, heightMap, terrainMap;
    boost::uuids::uuid uid{}, baseUid{};
    bool published = false;
    MapFileList files;
    std::uint64_t size = 0;
    try {
        // A false return, an empty name or any exception all fall through to the folder name with
        // size 0.
        if (CMapImpl::GetUnverifiedMetadataInformation(folder / METADATA_MRF, name, author,
                                                       description, uid, baseUid, published,
                                                       heightMap, terrainMap, files, size) &&
            !name.empty())
            return {name, size};
    } catch (const std::exception&) {
    }
    return {folder.filename().string(), 0};
}
