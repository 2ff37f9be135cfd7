#pragma once
#include <cstddef>
#include <string>

#include <boost/filesystem/path.hpp>

// The whole content of a file; empty when it cannot be read.
std::string ReadFileText(const boost::filesystem::path& file);
// Writes the file anew, creating its folders.
void WriteFileText(const boost::filesystem::path& file, const std::string& content);
// How often `part` stands in `text`, overlapping ones counted.
std::size_t CountOccurrences(const std::string& text, const std::string& part);
