#pragma once
// What the window knows of transfers besides their progress reports: names and sizes from
// package query answers and from its own requests, the base package of each delta that a
// query answer named, and the downloads it asked for that have no row yet.
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

#include "client/packagedownloadrecords.h"

struct KnownPackage
{
    std::string name; // UTF-8; empty when unknown
    std::uint64_t size = 0;
};

class CKnownTransfers
{
public:
    // The names and sizes of both packages of a query answer, and a delta's base.
    void NoteQueryAnswer(const PackageDownload::ClientPackageInformation& info);
    // A name that is empty changes nothing.
    void NotePackage(const boost::uuids::uuid& uid, const KnownPackage& package);
    KnownPackage Find(const boost::uuids::uuid& uid) const;
    // Nil when no answer named the package a delta.
    boost::uuids::uuid BaseOf(const boost::uuids::uuid& delta) const;

    void NoteRequestedDownload(const boost::uuids::uuid& uid) { m_Requested.insert(uid); }
    void ForgetRequestedDownload(const boost::uuids::uuid& uid) { m_Requested.erase(uid); }
    const std::set<boost::uuids::uuid>& RequestedDownloads() const { return m_Requested; }

private:
    std::map<boost::uuids::uuid, KnownPackage> m_Packages;
    std::map<boost::uuids::uuid, boost::uuids::uuid> m_Bases;
    std::set<boost::uuids::uuid> m_Requested;
};

// The package in the folder to upload, read from its metadata without verifying it; when
// the metadata cannot be read, the folder's name and size 0.
KnownPackage ReadUploadPackage(const boost::filesystem::path& folder);
