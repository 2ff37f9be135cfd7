#pragma once
// What a crash leaves behind, removed when the service starts: partial archives and extraction
// folders in the temporary folder, and half-copied packages in the map package folder. Only
// names that the service itself makes are touched, only entries of the service's own user, and
// never through a symbolic link.
#include <functional>
#include <set>
#include <string>

#include <boost/filesystem/path.hpp>

#include "common/logging/loglevel.h"

namespace DAZodOravazore {

using CleanupReport = std::function<void(const std::string& message, LogLevel level)>;

// A package copied across file systems is built under a new name of this form beside its
// final folder and renamed into place when complete.
std::string InstallStagingName();

// Removes the staging folders in the map package folder and in the "deltas" folder of every
// package in it, each reached without following a link; one Info line each.
void RemoveInstallLeftovers(const boost::filesystem::path& mapPackageFolder,
                            const CleanupReport& report);

// The names in the temporary folder that a saved job still needs: its archive (with the
// extraction folder named after it) or its upload deploy folder.
std::set<std::wstring> OwnedTemporaryNames(const boost::filesystem::path& temporaryFolder,
                                           const std::set<std::wstring>& jobPaths);

// Removes archives ("<uuid>.zip"), metadata copies ("<uuid>.mrf") and extraction or deploy
// folders ("<uuid>") from the temporary folder unless their name is in `owned`; one Info line
// each.
void RemoveTemporaryLeftovers(const boost::filesystem::path& temporaryFolder,
                              const std::set<std::wstring>& owned, const CleanupReport& report);

// Removes "<saved jobs file>.part", what a write of the saved jobs file that was cut short left
// (only a regular file of the service's own user); one Info line.
void RemoveSavedJobsPart(const boost::filesystem::path& savedJobsFile, const CleanupReport& report);

} // namespace DAZodOravazore
