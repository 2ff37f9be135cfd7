#pragma once
#include <functional>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/uuid/uuid.hpp>

// Packs the package in `packageFolder` for upload into destFolder / <package UUID>: its
// "archive.zip", a copy of its "metadata.mrf" and a readable info file. destFolder is
// extended by the UUID once the metadata is read. outUid and outName (either may be null)
// receive the package's UUID and name once it is known to be published.
// `gate` is asked before each block of the archive is packed (see ZipArchive::PackingGate).
// Returns 0 deployed, 1 not published, 2 no "metadata.mrf", 3 metadata unreadable or naming
// files outside the package, 4 the archive could not be written, kDeploymentStopped when
// `gate` ended it. Other file-system failures pass as boost::filesystem::filesystem_error.
constexpr int kDeploymentStopped = 7;
int DeployPackage(const boost::filesystem::path& packageFolder, boost::filesystem::path& destFolder,
                  boost::uuids::uuid* outUid, std::string* outName,
                  const std::function<bool()>& gate = {});
