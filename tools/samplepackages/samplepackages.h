#pragma once
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

// The sample packages as written, each with its UUID and name.
struct SamplePackage
{
    boost::uuids::uuid uid;
    std::string name;
};
struct SamplePackages
{
    SamplePackage base;  // "Sample", on the share
    SamplePackage delta; // "Sample winter", a delta of the base, on the share
    SamplePackage copy;  // "Sample copy", the base's content under a new UUID, installed only
};

// Writes the published sample base and its delta below `workFolder`, packs both into
// `shareFolder` as an upload packs a package (<UUID>/archive.zip, metadata.mrf and the info
// file), and writes the published copy into `mapsFolder` / "Sample copy" unless a copy is
// there already. Throws std::exception on failure.
SamplePackages WriteSamplePackages(const boost::filesystem::path& workFolder,
                                   const boost::filesystem::path& shareFolder,
                                   const boost::filesystem::path& mapsFolder);
