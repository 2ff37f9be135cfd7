/*
 * File helpers for tests that read and write whole files in binary mode and count substring
 * matches.
 */
#include "tests/support/file_text.h"

#include <fstream>
#include <iterator>

#include <boost/filesystem/operations.hpp>

std::string ReadFileText(const boost::filesystem::path& file)
{
    std::ifstream in(file.string(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileText(const boost::filesystem::path& file, const std::string& content)
{
    if (file.has_parent_path()) {
        boost::filesystem::create_directories(file.parent_path());
    }
    // The temporary stream is flushed and closed at the end of the statement; a failed write is
    // not reported.
    std::ofstream(file.string(), std::ios::binary) << content;
}

std::size_t CountOccurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // Searching again from at + 1 rather than past the match counts overlaps: "aa" in "aaa" gives
    // 2.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}
