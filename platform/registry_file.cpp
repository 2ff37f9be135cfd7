/*
 * Loads and rewrites registry hive files on disk. LoadHiveDocument compares the open file's fstat
 * result with the cached FileVersion under the cache mutex and, when the entry is settled and
 * unchanged, returns the shared parsed CRegistryDocument without reading; otherwise it reads the
 * text, parses again only when the size or hash differ, and reports malformed headers after the
 * lock is released. UpdateHiveFile makes cooperating writers take turns with flock on a sibling
 * ".lock" file, then edits a freshly read document. Replace writes the new text to a mkostemp
 * file, fsyncs it and renames it over the hive; TemporaryFile unlinks the file on any failure.
 */
#include "platform/registry_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "platform/unique_fd.h"

namespace hv::platform::registry_detail {
namespace {

// Maps permission and read-only file system errno values to ERROR_ACCESS_DENIED and every other
// errno to the caller's fallback; for example, ENOSPC in Replace becomes ERROR_CANTWRITE.
long ErrorOf(int error, long otherwise)
{
    return error == EACCES || error == EPERM || error == EROFS ? ERROR_ACCESS_DENIED : otherwise;
}

// Loops because write may store fewer bytes than asked. EINTR retries at the same offset, and any
// other failure leaves errno set for the caller's ErrorOf. Empty text writes nothing and returns
// true.
bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Removes the temporary file unless it was renamed into place.
class TemporaryFile
{
public:
    explicit TemporaryFile(std::string path) : m_Path(std::move(path)) {}
    ~TemporaryFile()
    {
        if (!m_Path.empty()) {
            ::unlink(m_Path.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& Path() const { return m_Path; }
    // Clearing the path makes the destructor skip unlink once rename has moved the file into
    // place.
    void Release() { m_Path.clear(); }

private:
    std::string m_Path;
};

// mkostemp replaces the six X's with a unique name in the hive's own directory, so rename stays
// within one file system and readers see either the whole old file or the whole new one.
long Replace(const boost::filesystem::path& file, const std::string& text, mode_t mode)
{
    std::string pattern = file.string() + ".XXXXXX";
    const UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) {
        return ErrorOf(errno, ERROR_CANTWRITE);
    }
    TemporaryFile temporary(pattern);
    // fchmod runs first so the new file carries the hive's mode rather than mkostemp's 0600, and
    // fsync puts the data on disk before the name points at it.
    if (::fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0 ||
        ::rename(temporary.Path().c_str(), file.c_str()) != 0) {
        return ErrorOf(errno, ERROR_CANTWRITE);
    }
    temporary.Release();
    return ERROR_SUCCESS;
}

// Reads the rest of an open file.
long ReadAll(int fd, std::string& text)
{
    // Reads in 64 KiB chunks until read returns 0 at end of file. The text is appended to, not
    // cleared, so both callers pass it empty.
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ErrorOf(errno, ERROR_CANTREAD);
        }
        if (got == 0) {
            return ERROR_SUCCESS;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

// What tells one version of a hive file from another.
struct FileVersion
{
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    explicit FileVersion(const struct stat& status)
        : device(status.st_dev), inode(status.st_ino), size(status.st_size),
          modified(status.st_mtim), changed(status.st_ctim)
    {
    }
    FileVersion() = default;

    // All five fields must match. Device and inode catch a file replaced by rename, as Replace
    // does, and size and the two time stamps catch edits made in place.
    bool operator==(const FileVersion& other) const
    {
        auto same = [](const timespec& a, const timespec& b) {
            return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
        };
        return device == other.device && inode == other.inode && size == other.size &&
               same(modified, other.modified) && same(changed, other.changed);
    }
};

// Time stamps are only as fine as the file system's clock tick (and two seconds on some
// file systems): a file changed this recently before it was read may change again without
// its time stamps showing it, so its parsed text is not kept.
constexpr time_t UNSETTLED_SECONDS = 2;

struct CachedHive
{
    FileVersion version;
    // An unsettled file is read again at the next call, but parsed again (and its problems
    // reported again) only when its text changed.
    bool settled = false;
    std::size_t textSize = 0;
    // Size and std::hash of the text last parsed: a re-read whose text matches both keeps the old
    // document and reports no warnings again.
    std::size_t textHash = 0;
    std::shared_ptr<const CRegistryDocument> document;
};

// Parsed hives by file name. Made on first use: static initialisers of other files read the
// registry before this file's own statics would be constructed.
struct HiveCache
{
    std::mutex mutex;
    std::unordered_map<std::string, CachedHive> hives;
};

HiveCache& Cache()
{
    static HiveCache cache;
    return cache;
}

// Counts each read LoadHiveDocument performs, unsettled re-reads included; ReadHiveFile does not
// add to it.
std::atomic<std::uint64_t> g_Reads{0};
// Atomic so SetWarningLog can swap the sink while another thread warns, without taking the cache
// mutex.
std::atomic<void (*)(const char*)> g_WarningLog{nullptr};

void Warn(const std::string& line)
{
    if (auto* log = g_WarningLog.load()) {
        log(line.c_str());
    } else {
        std::fprintf(stderr, "Warning: %s\n", line.c_str());
    }
}

void ReportMalformedHeaders(const boost::filesystem::path& file, const CRegistryDocument& document)
{
    for (const auto& [line, text] : document.MalformedHeaders()) {
        Warn("Registry file '" + file.string() + "' line " + std::to_string(line) +
             ": malformed section header '" + text + "'; the values below it are ignored");
    }
}

// Compares whole seconds only. With UNSETTLED_SECONDS 2, a file modified at 100.9 s and read at
// 103.0 s is settled (102 < 103); read at 102.5 s it is not (102 < 102 fails). Both mtime and
// ctime must pass.
bool Settled(const FileVersion& version, const timespec& readAt)
{
    return version.modified.tv_sec + UNSETTLED_SECONDS < readAt.tv_sec &&
           version.changed.tv_sec + UNSETTLED_SECONDS < readAt.tv_sec;
}

} // namespace

void SetWarningLog(void (*log)(const char* line))
{
    g_WarningLog.store(log);
}

std::uint64_t HiveFileReads()
{
    return g_Reads.load();
}

long LoadHiveDocument(const boost::filesystem::path& file,
                      std::shared_ptr<const CRegistryDocument>& document)
{
    // Reset first so every error return leaves the caller with no document.
    document.reset();
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT) {
            return ErrorOf(errno, ERROR_CANTREAD);
        }
        // A missing file is not cached: each call opens it again and gets a new empty document.
        document = std::make_shared<const CRegistryDocument>(std::string());
        return ERROR_SUCCESS;
    }
    struct stat status
    {
    };
    if (::fstat(fd.get(), &status) != 0) {
        return ErrorOf(errno, ERROR_CANTREAD);
    }
    const FileVersion version(status);
    {
        // Fast path: a settled entry with a matching stat is returned without reading, so g_Reads
        // does not move.
        const std::lock_guard<std::mutex> lock(Cache().mutex);
        const auto cached = Cache().hives.find(file.string());
        if (cached != Cache().hives.end() && cached->second.settled &&
            cached->second.version == version) {
            document = cached->second.document;
            return ERROR_SUCCESS;
        }
    }
    // The clock is read before the text, so a change made during the read has an mtime at or after
    // readAt, and Settled then calls the entry unsettled.
    timespec readAt{};
    ::clock_gettime(CLOCK_REALTIME, &readAt);
    std::string text;
    ++g_Reads;
    if (const long error = ReadAll(fd.get(), text); error != ERROR_SUCCESS) {
        return error;
    }
    const std::size_t textHash = std::hash<std::string>()(text);
    bool parsed = false;
    {
        const std::lock_guard<std::mutex> lock(Cache().mutex);
        CachedHive& cached = Cache().hives[file.string()];
        if (!cached.document || cached.textSize != text.size() || cached.textHash != textHash) {
            cached.document = std::make_shared<const CRegistryDocument>(text);
            cached.textSize = text.size();
            cached.textHash = textHash;
            parsed = true;
        }
        // Version and settled flag are refreshed even when the text matched, so a later call with
        // the same stat can take the fast path.
        cached.version = version;
        cached.settled = Settled(version, readAt);
        document = cached.document;
    }
    // Outside the lock: the warning log may itself read the registry.
    if (parsed) {
        ReportMalformedHeaders(file, *document);
    }
    return ERROR_SUCCESS;
}

// Bypasses the cache and the read counter, so UpdateHiveFile edits the file exactly as it is under
// the lock.
long ReadHiveFile(const boost::filesystem::path& file, std::string& text)
{
    text.clear();
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return errno == ENOENT ? ERROR_SUCCESS : ErrorOf(errno, ERROR_CANTREAD);
    }
    return ReadAll(fd.get(), text);
}

long UpdateHiveFile(const boost::filesystem::path& hiveFile, bool privateFile, const HiveEdit& edit)
{
    boost::system::error_code ec;
    // A hive file that is a symbolic link is replaced where it points.
    boost::filesystem::path file = boost::filesystem::weakly_canonical(hiveFile, ec);
    if (ec) {
        // When weakly_canonical fails, the path is used as given.
        file = hiveFile;
        ec.clear();
    }
    // Lets the first write create the hive's directory; ec.value() is mapped by ErrorOf as an
    // errno.
    boost::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        return ErrorOf(ec.value(), ERROR_CANTWRITE);
    }
    const mode_t defaultMode = privateFile ? 0600 : 0644;
    // The lock is taken on a separate file because rename gives the hive a new inode, and a lock
    // held on the old inode would not exclude a writer that opened the new one.
    const std::string lockPath = file.string() + ".lock";
    const UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, defaultMode));
    if (!lock) {
        return ErrorOf(errno, ERROR_CANTWRITE);
    }
    // Blocks until other updaters release the lock and retries on EINTR. Closing `lock` on return
    // releases it.
    while (::flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return ErrorOf(errno, ERROR_CANTWRITE);
        }
    }
    std::string text;
    if (const long error = ReadHiveFile(file, text); error != ERROR_SUCCESS) {
        return error;
    }
    CRegistryDocument document(text);
    bool changed = false;
    // Returns the edit's error, or ERROR_SUCCESS with nothing written when the edit changed
    // nothing.
    if (const long error = edit(document, changed); error != ERROR_SUCCESS || !changed) {
        return error;
    }
    struct stat status
    {
    };
    // An existing hive keeps its permission bits (07777 includes setuid, setgid and sticky); a new
    // hive gets 0600 or 0644, depending on privateFile.
    const mode_t mode = ::stat(file.c_str(), &status) == 0 ? (status.st_mode & 07777) : defaultMode;
    // The cache is left alone: the renamed file is a new inode, so the next LoadHiveDocument sees
    // another FileVersion and reads it.
    return Replace(file, document.Text(), mode);
}

} // namespace hv::platform::registry_detail
