// Reading goes through libzip: it reads zip64 sizes and offsets on 64-bit Linux, where
// minizip's reader does not.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <zip.h>

#include "common/system/formatstring.h"
#include "common/zip/closefileguard.h"
#include "common/zip/ziparchive.h"
#include "common/zip/zipentryname.h"

namespace fs = boost::filesystem;

namespace ZipArchive {
namespace {

// zip_discard closes the archive without writing anything back. That suits an archive opened
// read-only and also runs when an exception leaves the scope.
struct ArchiveCloser
{
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser
{
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryHandle = std::unique_ptr<zip_file_t, EntryCloser>;

// The library's code for the last failure on `archive`, passed on as the exception's Code().
int ArchiveError(zip_t* archive)
{
    return zip_error_code_zip(zip_get_error(archive));
}

// A CRC mismatch gets its own message. Every other read failure on the entry is reported as an
// unexpected size, with the library's code attached.
[[noreturn]] void ThrowReadFailure(zip_file_t* entry)
{
    const int code = zip_error_code_zip(zip_file_get_error(entry));
    if (code == ZIP_ER_CRC) {
        throw ZipArchiveException("Failed to decompress current archive file data - CRC error",
                                  code);
    }
    throw ZipArchiveException("Failed to decompress current archive file data - unexpected size",
                              code);
}

// Run before libzip opens the file, so that a missing archive or a folder given in its place gets
// a message naming the path.
void CheckArchive(const fs::path& archive)
{
    if (!fs::exists(archive)) {
        throw ZipArchiveException(
            FormatString("Input archive file '%s' does not exist", archive.string().c_str()));
    }
    if (!fs::is_regular_file(archive)) {
        throw ZipArchiveException(FormatString("Input archive file '%s' is not a regular file",
                                               archive.string().c_str()));
    }
}

// Extract creates sub-folders below `folder` but never `folder` itself, so it must already exist
// as a directory.
void CheckFolder(const fs::path& folder)
{
    if (!fs::exists(folder)) {
        throw ZipArchiveException(
            FormatString("Destination folder '%s' does not exist", folder.string().c_str()));
    }
    if (!fs::is_directory(folder)) {
        throw ZipArchiveException(FormatString("Destination folder '%s' is not in fact a folder",
                                               folder.string().c_str()));
    }
}

// Copies the entry's `size` bytes into `target`, then reads once more so that the library
// checks the entry's length and CRC at its end.
void CopyEntry(zip_file_t* entry, std::uint64_t size, const fs::path& target,
               std::vector<char>& buffer)
{
    // "wb" truncates a file of the same name left by an earlier run. errno is read at once, before
    // any other call can overwrite it.
    CloseFileGuard output(std::fopen(target.c_str(), "wb"));
    if (!output) {
        const int error = errno;
        throw ZipWriteException(
            FormatString("Could not create output file '%s' (%d)", target.string().c_str(), error),
            error);
    }
    // Reads errno when it is called, which is right after the failing fwrite or close.
    const auto throwWriteFailure = [&target] {
        throw ZipWriteException(
            FormatString("Could not write file '%s' on disk", target.string().c_str()), errno);
    };
    // Each chunk is at most the buffer's size. With Extract's 4 MiB buffer, a 10 MiB entry is read
    // as 4, 4 and 2 MiB.
    for (std::uint64_t remaining = size; remaining > 0;) {
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
        const zip_int64_t read = zip_fread(entry, buffer.data(), chunk);
        if (read < 0) {
            ThrowReadFailure(entry);
        }
        // Fewer bytes than requested means the entry holds less than its declared size. This is
        // refused, and the partly written file stays on disk.
        if (static_cast<std::uint64_t>(read) != chunk) {
            throw ZipArchiveException(
                "Failed to decompress current archive file data - unexpected size");
        }
        if (std::fwrite(buffer.data(), 1, chunk, output.Get()) != chunk) {
            throwWriteFailure();
        }
        remaining -= chunk;
    }
    // Exactly 0 means the data ended at the declared size.
    const zip_int64_t trailing = zip_fread(entry, buffer.data(), 1);
    if (trailing < 0) {
        ThrowReadFailure(entry);
    }
    // Any extra byte means the entry holds more than it declares, which Extract refuses rather
    // than writing it.
    if (trailing > 0) {
        throw ZipArchiveException(
            "Failed to decompress current archive file data - unexpected size");
    }
    // A failing close is reported like a failing write, with its errno.
    if (output.Close() != 0) {
        throwWriteFailure();
    }
}

// ZIP_RDONLY opens the archive for reading only. The handle discards it on every exit from the
// caller.
ArchiveHandle OpenArchive(const fs::path& archive)
{
    int openError = 0;
    ArchiveHandle zip(zip_open(archive.c_str(), ZIP_RDONLY, &openError));
    if (!zip) {
        throw ZipArchiveException(
            FormatString("Failed to open archive file '%s'", archive.string().c_str()));
    }
    return zip;
}

// A negative count is the library's failure signal; any other count is returned unchanged as
// unsigned.
zip_uint64_t EntryCount(zip_t* zip)
{
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count < 0) {
        throw ZipArchiveException("Failed to get global archive information", ArchiveError(zip));
    }
    return static_cast<zip_uint64_t>(count);
}

// ZIP_FL_ENC_RAW leaves name bytes unconverted. Both sizes must be valid: callers skip by
// comp_size and copy or sum by size.
zip_stat_t EntryInformation(zip_t* zip, zip_uint64_t index)
{
    zip_stat_t info;
    zip_stat_init(&info);
    if (zip_stat_index(zip, index, ZIP_FL_ENC_RAW, &info) != 0 ||
        (info.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) !=
            (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE)) {
        throw ZipArchiveException("Failed to get current archive file information (1)",
                                  ArchiveError(zip));
    }
    return info;
}

} // namespace

// Uses the same skip rule as Extract, so the sum matches what is written. For example, with total
// at UINT64_MAX - 5 and an entry of 10 bytes, total becomes UINT64_MAX.
std::uint64_t UncompressedSize(const fs::path& archive)
{
    CheckArchive(archive);
    const ArchiveHandle zip = OpenArchive(archive);
    std::uint64_t total = 0;
    const zip_uint64_t count = EntryCount(zip.get());
    for (zip_uint64_t index = 0; index < count; ++index) {
        const zip_stat_t info = EntryInformation(zip.get(), index);
        if (info.comp_size == 0) {
            continue; // nothing is written for it
        }
        // Saturates: a sum beyond any volume's size must not wrap to a small one.
        total = info.size > UINT64_MAX - total ? UINT64_MAX : total + info.size;
    }
    return total;
}

// Entries are handled in index order, with one buffer reused for all. A failure on any entry stops
// the extraction, and the files already written stay in place.
void Extract(const fs::path& archive, const fs::path& folder)
{
    CheckArchive(archive);
    CheckFolder(folder);
    const ArchiveHandle zip = OpenArchive(archive);
    std::vector<char> buffer(STREAM_BUFFER_SIZE);

    const zip_uint64_t count = EntryCount(zip.get());
    for (zip_uint64_t index = 0; index < count; ++index) {
        const zip_stat_t info = EntryInformation(zip.get(), index);
        // Raw bytes as stored, so the name is checked exactly as it would be joined to `folder`.
        const char* name = zip_get_name(zip.get(), index, ZIP_FL_ENC_RAW);
        if (!name) {
            throw ZipArchiveException("Failed to get current archive file information (2)",
                                      ArchiveError(zip.get()));
        }
        // The name is checked before the empty-entry skip, so even a folder entry whose name
        // leaves `folder` ends the whole extraction.
        const std::optional<std::string> relative = RelativeEntryPath(name);
        if (!relative) {
            throw ZipArchiveException(FormatString(
                "Archive entry '%s' does not name a path inside the destination folder", name));
        }
        if (info.comp_size == 0) {
            continue; // folders and empty stored files
        }
        // Flags 0 return the entry decompressed. The handle closes it after CopyEntry, on success
        // and on throw alike.
        EntryHandle entry(zip_fopen_index(zip.get(), index, 0));
        if (!entry) {
            throw ZipArchiveException(
                "Failed to decompress current archive file data - unexpected size",
                ArchiveError(zip.get()));
        }
        // A name such as "maps/a.ter" becomes folder/maps/a.ter. The folder folder/maps is created
        // first if it is missing.
        const fs::path target = folder / *relative;
        const fs::path parent = target.parent_path();
        if (!fs::exists(parent)) {
            fs::create_directories(parent);
        }
        CopyEntry(entry.get(), info.size, target, buffer);
    }
}

} // namespace ZipArchive
