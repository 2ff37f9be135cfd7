#pragma once
// File and process helpers for the archive tests: byte contents, fixtures written by other
// zip tools, and a command runner for independent checks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <sys/wait.h>

#include "common/system/temporaryfolder.h"
#include "tests/support/file_text.h"

namespace ziptest {

inline std::string RandomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 engine(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(engine() & 0xFF);
    }
    return bytes;
}

inline void WriteBytes(const boost::filesystem::path& file, const std::string& bytes)
{
    WriteFileText(file, bytes);
}

inline std::string ReadBytes(const boost::filesystem::path& file)
{
    return ReadFileText(file);
}

inline std::string Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Runs a shell command; returns its exit status and collects its standard output.
inline int RunCommand(const std::string& command, std::string* output = nullptr)
{
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        return -1;
    }
    std::string text;
    char chunk[4096];
    std::size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
        text.append(chunk, count);
    }
    const int status = pclose(pipe);
    if (output) {
        *output = text;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Debian's Python, whose zipfile module writes the fixtures and checks our archives.
inline const char* PYTHON = "/usr/bin/python3";

// Runs a Python script with arguments (sys.argv[1:]); returns its exit status.
inline int RunPython(const std::string& script, const std::vector<std::string>& arguments,
                     std::string* output = nullptr)
{
    std::string command = std::string(PYTHON) + " -c " + Quote(script);
    for (const std::string& argument : arguments) {
        command += " " + Quote(argument);
    }
    return RunCommand(command, output);
}

struct FixtureEntry
{
    std::string name;
    std::string data;
    bool stored;
};

// Writes an archive with Python's zipfile, names taken verbatim (backslashes, "..", drive
// and absolute names included).
inline int WriteFixtureArchive(const boost::filesystem::path& archive,
                               const std::vector<FixtureEntry>& entries)
{
    // The entries' data goes through files beside the archive, removed again.
    const CTemporaryFolder dataFolder(archive.parent_path(),
                                      archive.filename().string() + ".data-%%%%");
    std::vector<std::string> arguments = {archive.string()};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const boost::filesystem::path data = dataFolder.path() / std::to_string(i);
        WriteBytes(data, entries[i].data);
        arguments.insert(arguments.end(),
                         {entries[i].name, data.string(), entries[i].stored ? "s" : "d"});
    }
    return RunPython("import sys, zipfile\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                     "    a = sys.argv[2:]\n"
                     "    for i in range(0, len(a), 3):\n"
                     "        m = zipfile.ZIP_STORED if a[i+2] == 's' else "
                     "zipfile.ZIP_DEFLATED\n"
                     "        z.writestr(zipfile.ZipInfo(a[i]), "
                     "open(a[i+1], 'rb').read(), compress_type=m)\n",
                     arguments);
}

// Every regular file below `folder`, as relative generic path -> content.
inline std::vector<std::pair<std::string, std::string>>
FolderContent(const boost::filesystem::path& folder)
{
    std::vector<std::pair<std::string, std::string>> content;
    for (boost::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it) {
        if (boost::filesystem::is_regular_file(it->path())) {
            content.emplace_back(it->path().lexically_relative(folder).generic_string(),
                                 ReadBytes(it->path()));
        }
    }
    std::sort(content.begin(), content.end());
    return content;
}

} // namespace ziptest
