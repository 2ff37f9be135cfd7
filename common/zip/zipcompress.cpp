// Writing goes through minizip: deflate level 9 as a raw stream, zip64 records for every
// entry, names flagged as UTF-8. An entry that deflating would not make smaller is stored, as
// Info-ZIP does: map data such as terrain is often incompressible, and deflating it at the
// highest level costs many times a plain copy for an archive larger than its input.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <minizip/ioapi.h>
#include <minizip/zip.h>
#include <zlib.h>

#include "common/system/formatstring.h"
#include "common/zip/closefileguard.h"
#include "common/zip/writebehindfile.h"
#include "common/zip/ziparchive.h"
#include "common/zip/zipentryname.h"

namespace fs = boost::filesystem;

namespace ZipArchive {
namespace {

// Version 36, made on NTFS (host 11). Names are UTF-8 and flagged so; an archive marked as
// made on MS-DOS (host 0) has its names taken as an OEM code page by Info-ZIP's unzip, which
// then finds the local and central names differing and garbles every non-ASCII name.
constexpr uLong VERSION_MADE_BY = (11 << 8) | 36;
constexpr uLong FLAG_UTF8_NAME = 1 << 11;
constexpr int DEFLATE_LEVEL = 9;
constexpr int MEMORY_LEVEL = 8;
// How much of a file is deflated, quickly, to tell whether deflating makes it smaller: enough
// to tell compressed map data from text and tables, little beside the packing of a large file.
constexpr std::size_t SAMPLE_SIZE = 128 * 1024;
constexpr int SAMPLE_LEVEL = 1;
// Files are read in chunks this small so that each stays in the CPU's cache while minizip
// goes over it twice (checksum, then copy); the gate is asked before each.
constexpr std::size_t READ_CHUNK_SIZE = 256 * 1024;

// Whether the first bytes of `input` (at most SAMPLE_SIZE of its `size`, read through
// `buffer`) come out smaller from a fast deflate; the stream is rewound afterwards. An empty
// file is deflated: readers take an entry without compressed bytes for a folder and skip it.
bool DeflatingShrinks(std::FILE* input, std::uint64_t size, const fs::path& file,
                      std::vector<char>& buffer)
{
    const std::size_t sample =
        static_cast<std::size_t>(std::min<std::uint64_t>({size, SAMPLE_SIZE, buffer.size()}));
    if (sample == 0) {
        return true;
    }
    if (std::fread(buffer.data(), 1, sample, input) != sample || std::fseek(input, 0, SEEK_SET)) {
        throw ZipArchiveException(
            FormatString("Could not read file '%s' for compression", file.string().c_str()));
    }
    z_stream stream{};
    if (deflateInit2(&stream, SAMPLE_LEVEL, Z_DEFLATED, -MAX_WBITS, MEMORY_LEVEL,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw ZipArchiveException("Could not start a deflate stream");
    }
    std::vector<unsigned char> out(deflateBound(&stream, static_cast<uLong>(sample)));
    stream.next_in = reinterpret_cast<Bytef*>(buffer.data());
    stream.avail_in = static_cast<uInt>(sample);
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    const uLong deflated = stream.total_out;
    deflateEnd(&stream);
    return result == Z_STREAM_END && deflated < sample;
}

// The archive being written, with at most one open entry; whatever is open is closed when
// the writer is left by an exception, which leaves a closed, partial archive.
class ArchiveWriter
{
public:
    explicit ArchiveWriter(const fs::path& archive)
        : m_Archive(archive),
          m_Zip(zipOpen2_64(archive.c_str(), APPEND_STATUS_CREATE, nullptr, m_File.Functions()))
    {
        if (!m_Zip) {
            throw ZipArchiveException(
                FormatString("Failed to create archive file '%s'", archive.string().c_str()));
        }
    }
    ~ArchiveWriter()
    {
        if (m_EntryOpen) {
            zipCloseFileInZip(m_Zip);
        }
        if (m_Zip) {
            zipClose(m_Zip, nullptr);
        }
    }
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // A deflated entry, or a stored one.
    void OpenEntry(const std::string& name, bool deflate)
    {
        zip_fileinfo info{};
        const int result = zipOpenNewFileInZip4_64(
            m_Zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, deflate ? Z_DEFLATED : 0,
            deflate ? DEFLATE_LEVEL : 0, 0, -MAX_WBITS, MEMORY_LEVEL, Z_DEFAULT_STRATEGY, nullptr,
            0, VERSION_MADE_BY, FLAG_UTF8_NAME, 1);
        if (result != ZIP_OK) {
            throw ZipArchiveException(
                FormatString("Could not create new file '%s' in archive", name.c_str()), result);
        }
        m_EntryOpen = true;
    }

    // Adds `size` bytes of `input`, read through `buffer`.
    void WriteEntry(std::FILE* input, std::uint64_t size, const fs::path& file,
                    std::vector<char>& buffer, const PackingGate& gate)
    {
        for (std::uint64_t remaining = size; remaining > 0;) {
            if (gate && !gate()) {
                throw ZipStoppedException("Packing was stopped");
            }
            const std::size_t chunk = static_cast<std::size_t>(
                std::min<std::uint64_t>({remaining, READ_CHUNK_SIZE, buffer.size()}));
            if (std::fread(buffer.data(), 1, chunk, input) != chunk) {
                throw ZipArchiveException("Could not read write on disk");
            }
            const int result =
                zipWriteInFileInZip(m_Zip, buffer.data(), static_cast<unsigned>(chunk));
            if (result != ZIP_OK) {
                throw ZipArchiveException(FormatString("Could not write data into archive file '%s",
                                                       file.string().c_str()),
                                          result);
            }
            remaining -= chunk;
        }
    }

    void CloseEntry(const std::string& name)
    {
        m_EntryOpen = false;
        const int result = zipCloseFileInZip(m_Zip);
        if (result != ZIP_OK) {
            throw ZipArchiveException(
                FormatString("Could not close file '%s' in archive", name.c_str()), result);
        }
    }

    // Writes the central directory and closes the file.
    void Close()
    {
        const int result = zipClose(std::exchange(m_Zip, nullptr), nullptr);
        if (result != ZIP_OK) {
            throw ZipArchiveException(
                FormatString("Failed to close archive file '%s'", m_Archive.string().c_str()),
                result);
        }
    }

private:
    fs::path m_Archive;
    WriteBehindFile m_File;
    zipFile m_Zip;
    bool m_EntryOpen = false;
};

std::string EntryName(const fs::path& file, const std::optional<fs::path>& baseFolder)
{
    const fs::path name = baseFolder ? fs::absolute(file).lexically_normal().lexically_relative(
                                           fs::absolute(*baseFolder).lexically_normal())
                                     : file;
    const std::optional<std::string> relative = RelativeEntryPath(name.generic_string());
    if (name.empty() || !relative) {
        throw ZipArchiveException(
            FormatString("Input file '%s' has no name inside the archive", file.string().c_str()));
    }
    return *relative;
}

} // namespace

void Compress(const fs::path& archive, const std::vector<fs::path>& files,
              const std::optional<fs::path>& baseFolder, const PackingGate& gate)
{
    if (fs::exists(archive)) {
        throw ZipArchiveException(
            FormatString("Output archive file '%s' does already exist", archive.string().c_str()));
    }
    if (files.empty()) {
        throw ZipArchiveException(
            FormatString("No files to put into archive '%s'", archive.string().c_str()));
    }
    ArchiveWriter writer(archive);
    std::vector<char> buffer(std::max(SAMPLE_SIZE, READ_CHUNK_SIZE));

    for (const fs::path& file : files) {
        if (!fs::exists(file)) {
            throw ZipArchiveException(
                FormatString("Input file '%s' does not exist", file.string().c_str()));
        }
        const std::string name = EntryName(file, baseFolder);
        CloseFileGuard input(std::fopen(file.c_str(), "rb"));
        if (!input) {
            const int error = errno;
            throw ZipArchiveException(
                FormatString("Could not open file '%s' for compression (%d/0x%X)",
                             file.string().c_str(), error, static_cast<unsigned>(error)));
        }
        const std::uint64_t size = fs::file_size(file);
        writer.OpenEntry(name, DeflatingShrinks(input.Get(), size, file, buffer));
        writer.WriteEntry(input.Get(), size, file, buffer, gate);
        input.Reset();
        writer.CloseEntry(name);
    }
    writer.Close();
}

} // namespace ZipArchive
