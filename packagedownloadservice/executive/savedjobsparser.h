#pragma once
// Reads the text of a saved jobs archive (the wide text archive of a property tree) without
// trusting it: nesting, lengths and counts are bounded by the text itself and by fixed limits,
// so a damaged file costs nothing but its jobs.
#include <cstddef>
#include <string>

#include <boost/property_tree/ptree.hpp>

// Deeper trees than any saved job has are refused.
constexpr std::size_t kSavedJobsMaxDepth = 32;

// Throws boost::archive::archive_exception (input_stream_error) for text that is not a whole
// archive of a tree within the limits.
boost::property_tree::wptree ParseSavedJobsArchive(const std::wstring& text);
