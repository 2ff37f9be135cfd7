/*
 * Turns the saved jobs tree into bytes and back. The tree goes through a Boost text wide archive
 * and is stored as UTF-16LE. Writing goes to a ".part" file that is fsynced, renamed over the
 * target, and followed by a sync of the folder. Reading caps the size, decodes the bytes and hands
 * the text to the parser. IsTrustedSavedJobsFile checks the file's type, owner and write bits.
 */
#include "packagedownloadservice/executive/savedjobsfile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/text_woarchive.hpp>
#include <boost/property_tree/ptree_serialization.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packagedownloadservice/executive/savedjobsparser.h"

namespace {

// UTF-32 text as UTF-16LE bytes; code points outside Unicode become U+FFFD.
std::string EncodeUtf16Le(const std::wstring& text)
{
    std::string bytes;
    // Two bytes per character; characters above U+FFFF take four.
    bytes.reserve(text.size() * 2);
    const auto put = [&bytes](char32_t unit) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
    };
    for (const wchar_t character : text) {
        char32_t code = static_cast<char32_t>(character);
        // A value from a negative wchar_t also converts to a huge char32_t and becomes U+FFFD.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            code = 0xFFFD;
        }
        // For U+1F600: 0x1F600 − 0x10000 = 0xF600, high unit 0xD800 + 0x3D = 0xD83D, low unit
        // 0xDC00 + 0x200 = 0xDE00. The bytes are 3D D8 00 DE.
        if (code >= 0x10000) {
            code -= 0x10000;
            put(0xD800 + (code >> 10));
            put(0xDC00 + (code & 0x3FF));
        } else {
            put(code);
        }
    }
    return bytes;
}

// UTF-16LE bytes as UTF-32 text; unpaired surrogates and a trailing odd byte become U+FFFD.
std::wstring DecodeUtf16Le(const std::string& bytes)
{
    std::wstring text;
    text.reserve(bytes.size() / 2);
    const auto unitAt = [&bytes](std::size_t index) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[index]) |
                                     (static_cast<unsigned char>(bytes[index + 1]) << 8));
    };
    std::size_t index = 0;
    for (; index + 1 < bytes.size(); index += 2) {
        const char32_t unit = unitAt(index);
        // A pair needs four bytes left; otherwise the high surrogate falls through as unpaired.
        if (unit >= 0xD800 && unit <= 0xDBFF && index + 3 < bytes.size()) {
            const char32_t low = unitAt(index + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                text.push_back(
                    static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
                index += 2;
                continue;
            }
        }
        text.push_back(unit >= 0xD800 && unit <= 0xDFFF ? L'\uFFFD' : static_cast<wchar_t>(unit));
    }
    if (index < bytes.size()) {
        text.push_back(L'\uFFFD');
    }
    return text;
}

// The rename itself survives a power cut only once the folder is on disk.
void SyncParentFolder(const boost::filesystem::path& file)
{
    const boost::filesystem::path parent = file.parent_path();
    // A bare file name has an empty parent, which means the current folder. Open and fsync
    // failures are ignored.
    const int fd =
        ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string SavedJobsBytes(const boost::property_tree::wptree& root)
{
    std::wostringstream text;
    {
        // The archive is destroyed at the end of this scope before the text is taken.
        boost::archive::text_woarchive archive(text, 0);
        archive << root;
    }
    return EncodeUtf16Le(text.str());
}

void WriteSavedJobsFile(const boost::filesystem::path& file,
                        const boost::property_tree::wptree& root)
{
    WriteSavedJobsBytes(file, SavedJobsBytes(root));
}

void WriteSavedJobsBytes(const boost::filesystem::path& file, const std::string& bytes)
{
    const std::string part = file.string() + ".part";
    ::unlink(part.c_str());
    // O_EXCL refuses any entry that appears after the unlink, instead of writing through it.
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool written = fd >= 0;
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A zero count also ends the loop as a failure, so the loop cannot spin forever.
        written = count > 0;
        done += written ? static_cast<std::size_t>(count) : 0;
    }
    // The bytes reach disk before the rename, so the name never refers to a partly written file.
    written = written && ::fsync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0) {
        written = false;
    }
    // On any failure the target is left as it was, the part file is removed, and an
    // output_stream_error is thrown.
    if (!written || ::rename(part.c_str(), file.string().c_str()) != 0) {
        ::unlink(part.c_str());
        throw boost::archive::archive_exception(
            boost::archive::archive_exception::output_stream_error);
    }
    SyncParentFolder(file);
}

bool IsTrustedSavedJobsFile(const boost::filesystem::path& file, std::string& why)
{
    struct stat status
    {
    };
    // lstat does not follow a symbolic link, so a link fails the regular-file check.
    if (::lstat(file.string().c_str(), &status) != 0) {
        why = std::string("cannot be examined: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        why = "it is not a regular file";
        return false;
    }
    if (status.st_uid != ::geteuid()) {
        why = "it belongs to another user";
        return false;
    }
    if (status.st_mode & (S_IWGRP | S_IWOTH)) {
        why = "other users can write to it";
        return false;
    }
    return true;
}

boost::property_tree::wptree ReadSavedJobsFile(const boost::filesystem::path& file)
{
    std::ifstream stream(file.string(), std::ios::binary);
    if (!stream) {
        throw boost::archive::archive_exception(
            boost::archive::archive_exception::input_stream_error);
    }
    std::string bytes;
    char buffer[65536];
    // The last, partial read fails but still has a gcount, so its bytes are appended. The size
    // check after each chunk keeps at most one 64 KiB chunk over the limit in memory.
    while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(stream.gcount()));
        if (bytes.size() > kSavedJobsMaxBytes) {
            throw boost::archive::archive_exception(
                boost::archive::archive_exception::input_stream_error);
        }
    }
    return ParseSavedJobsArchive(DecodeUtf16Le(bytes));
}
