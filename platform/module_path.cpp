/*
 * Looks up the running program's file and load address.
 */
#include "platform/module_path.h"

#include <cerrno>
#include <string>

#include <dlfcn.h>
#include <unistd.h>

namespace hv::platform {

const void* OwnModuleBase()
{
    Dl_info info{};
    // The address of this very function locates the object it was linked into.
    if (::dladdr(reinterpret_cast<const void*>(&OwnModuleBase), &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;
}

boost::filesystem::path OwnExecutablePath(int& error)
{
    error = 0;
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            error = errno;
            return {};
        }
        // readlink adds no NUL and truncates silently, so a result that fills the buffer may be
        // cut off; the buffer then doubles, 256 to 512, and the read repeats.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace hv::platform
