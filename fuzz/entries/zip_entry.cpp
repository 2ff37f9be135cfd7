// An archive extracted as a downloaded "archive.zip" is, into a folder nested a few levels
// deep, so that a file written outside it shows in one of the folders around it.

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>

#include "common/zip/ziparchive.h"
#include "fuzz/entries/fuzzentries.h"
#include "fuzz/entries/fuzzsupport.h"

namespace fs = boost::filesystem;

namespace hv::fuzz {

namespace {

// True when `folder` holds nothing but `only`.
bool HoldsOnly(const fs::path& folder, const fs::path& only)
{
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path() != only) {
            return false;
        }
    }
    return true;
}

// True when nothing below `folder` is a link or a special file.
bool HoldsOnlyFilesAndFolders(const fs::path& folder)
{
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        const fs::file_type type = it->symlink_status().type();
        if (type != fs::regular_file && type != fs::directory_file) {
            return false;
        }
    }
    return true;
}

} // namespace

void ExtractZipArchive(const std::uint8_t* data, std::size_t size)
{
    const fs::path root = ScratchFolder() / "zip";
    const fs::path archive = root / "archive.zip";
    const fs::path outer = root / "outer";
    const fs::path middle = outer / "middle";
    const fs::path target = middle / "target";
    fs::remove_all(root);
    fs::create_directories(target);
    WriteBytes(archive, data, size);
    // ZipArchiveException and file-system errors: the download fails.
    WithReportedFailures([&] { ZipArchive::Extract(archive, target); });
    FuzzCheck(fs::exists(archive) && fs::file_size(archive) == size, "the archive was changed");
    std::size_t rootEntries = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
        FuzzCheck(entry.path() == archive || entry.path() == outer,
                  "a file was written beside the extraction folder");
        ++rootEntries;
    }
    FuzzCheck(rootEntries == 2, "the extraction folder was removed");
    FuzzCheck(HoldsOnly(outer, middle) && HoldsOnly(middle, target),
              "a file was written outside the extraction folder");
    FuzzCheck(HoldsOnlyFilesAndFolders(target), "extraction made a link or a special file");
}

} // namespace hv::fuzz
