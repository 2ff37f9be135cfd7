#include "packagedownloadservice/executive/folderwriteprobe.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <boost/filesystem/path.hpp>

#include <fcntl.h>
#include <unistd.h>

namespace DAZodOravazore {

namespace {

// A named file for file systems without unnamed ones; removed at once.
bool CreateNamedFile(const boost::filesystem::path& folder, int& error)
{
    std::string name = (folder / ".write-probe-XXXXXX").string();
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    ::unlink(buffer.data());
    ::close(fd);
    return true;
}

} // namespace

bool CanWriteInFolder(const std::wstring& folder, std::string& why)
{
    const boost::filesystem::path path(folder);
    // An unnamed file leaves nothing behind, whatever happens to the process.
    const int fd = ::open(path.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    int error = errno;
    if ((error == EOPNOTSUPP || error == EISDIR) && CreateNamedFile(path, error)) {
        return true;
    }
    why = std::strerror(error);
    return false;
}

} // namespace DAZodOravazore
