#include "platform/registry_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "platform/unique_fd.h"

namespace hv::platform::registry_detail {
namespace {

long ErrorOf(int error, long otherwise)
{
    return error == EACCES || error == EPERM || error == EROFS ? ERROR_ACCESS_DENIED : otherwise;
}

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
    void Release() { m_Path.clear(); }

private:
    std::string m_Path;
};

long Replace(const boost::filesystem::path& file, const std::string& text, mode_t mode)
{
    std::string pattern = file.string() + ".XXXXXX";
    const UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) {
        return ErrorOf(errno, ERROR_CANTWRITE);
    }
    TemporaryFile temporary(pattern);
    if (::fchmod(fd.get(), mode) != 0 || !WriteAll(fd.get(), text) || ::fsync(fd.get()) != 0 ||
        ::rename(temporary.Path().c_str(), file.c_str()) != 0) {
        return ErrorOf(errno, ERROR_CANTWRITE);
    }
    temporary.Release();
    return ERROR_SUCCESS;
}

} // namespace

long ReadHiveFile(const boost::filesystem::path& file, std::string& text)
{
    text.clear();
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return errno == ENOENT ? ERROR_SUCCESS : ErrorOf(errno, ERROR_CANTREAD);
    }
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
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

long UpdateHiveFile(const boost::filesystem::path& hiveFile, bool privateFile, const HiveEdit& edit)
{
    boost::system::error_code ec;
    // A hive file that is a symbolic link is replaced where it points.
    boost::filesystem::path file = boost::filesystem::weakly_canonical(hiveFile, ec);
    if (ec) {
        file = hiveFile;
        ec.clear();
    }
    boost::filesystem::create_directories(file.parent_path(), ec);
    if (ec) {
        return ErrorOf(ec.value(), ERROR_CANTWRITE);
    }
    const mode_t defaultMode = privateFile ? 0600 : 0644;
    const std::string lockPath = file.string() + ".lock";
    const UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, defaultMode));
    if (!lock) {
        return ErrorOf(errno, ERROR_CANTWRITE);
    }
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
    if (const long error = edit(document, changed); error != ERROR_SUCCESS || !changed) {
        return error;
    }
    struct stat status
    {
    };
    const mode_t mode = ::stat(file.c_str(), &status) == 0 ? (status.st_mode & 07777) : defaultMode;
    return Replace(file, document.Text(), mode);
}

} // namespace hv::platform::registry_detail
