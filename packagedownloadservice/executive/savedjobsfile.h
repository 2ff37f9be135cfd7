#pragma once
// The saved jobs file: a wide text archive of a property tree, stored as UTF-16LE text
// without a byte-order mark.
#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <string>

// A saved jobs file larger than this is damaged: a saved job takes a few kilobytes.
constexpr std::size_t kSavedJobsMaxBytes = 64 * 1024 * 1024;

// The file's content for the tree.
std::string SavedJobsBytes(const boost::property_tree::wptree& root);
// Replaces the file with a new one that only the service's user can read and write (written
// beside it, then renamed over it: a link planted in its place is replaced, not followed).
// Throws boost::archive::archive_exception.
void WriteSavedJobsFile(const boost::filesystem::path& file,
                        const boost::property_tree::wptree& root);
// The same with the content made by SavedJobsBytes.
void WriteSavedJobsBytes(const boost::filesystem::path& file, const std::string& bytes);
// Whether the file may be restored from: a regular file (not a link) of the service's own user
// that no one else can write; `why` says what is wrong otherwise. The file often lies in a
// folder every user can write to, and restored jobs write and send files.
bool IsTrustedSavedJobsFile(const boost::filesystem::path& file, std::string& why);
// Throws boost::archive::archive_exception when the file cannot be read as an archive, is
// larger than kSavedJobsMaxBytes or nests deeper than any saved job.
boost::property_tree::wptree ReadSavedJobsFile(const boost::filesystem::path& file);
