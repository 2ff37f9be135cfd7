#pragma once
// The saved jobs file: a wide text archive of a property tree, stored as UTF-16LE text
// without a byte-order mark.
#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

// Creates or truncates the file. Throws boost::archive::archive_exception.
void WriteSavedJobsFile(const boost::filesystem::path& file,
                        const boost::property_tree::wptree& root);
// Throws boost::archive::archive_exception when the file cannot be read as an archive.
boost::property_tree::wptree ReadSavedJobsFile(const boost::filesystem::path& file);
