#include "platform/group_access.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder_at.h"
#include "platform/unique_fd.h"

namespace hv::platform {
namespace {

bool LookUpGroup(const std::string& name, gid_t& gid)
{
    long size = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    group entry{};
    group* found = nullptr;
    while (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (!found) {
        return false;
    }
    gid = found->gr_gid;
    return true;
}

mode_t GrantedMode(const struct stat& status)
{
    mode_t mode = (status.st_mode & 07777) | S_IRGRP | S_IWGRP;
    if (S_ISDIR(status.st_mode)) {
        mode |= S_IXGRP | S_ISGID;
    } else if (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) {
        mode |= S_IXGRP;
    }
    return mode;
}

// The name under which the process reaches the very file a descriptor holds, whatever the
// folder entry it was opened through names now.
std::string DescriptorPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Every change goes through the descriptor, so a link swapped in meanwhile changes nothing.
// Ownership before mode: a change of group clears the setgid and setuid bits. fchmod refuses
// a descriptor opened O_PATH: the mode goes through the descriptor's /proc entry.
bool GrantOpened(int fd, gid_t gid)
{
    struct stat status
    {
    };
    return ::fchownat(fd, "", static_cast<uid_t>(-1), gid, AT_EMPTY_PATH) == 0 &&
           ::fstat(fd, &status) == 0 &&
           ::chmod(DescriptorPath(fd).c_str(), GrantedMode(status)) == 0;
}

// A depth-first walk over a stack of folders. Only the top folder and the deepest few on the
// stack hold a descriptor; a folder whose descriptor was given up is opened again from the
// nearest one still held, name by name, and must still be the same folder.
class CGroupWalk
{
public:
    CGroupWalk(gid_t gid, const std::string& label, GroupGrant& result)
        : m_Gid(gid), m_Label(label), m_Result(result)
    {
    }

    void Run(UniqueFd top)
    {
        struct stat status
        {
        };
        if (::fstat(top.get(), &status) != 0) {
            Fail("");
            return;
        }
        if (!S_ISDIR(status.st_mode)) {
            if (S_ISREG(status.st_mode) && status.st_nlink > 1) {
                ++m_Result.linkedFiles;
            } else if (!S_ISREG(status.st_mode) || GrantOpened(top.get(), m_Gid)) {
                m_Result.top = true;
            } else {
                Fail("");
            }
            return;
        }
        if (!Enter(std::move(top), "", status)) {
            return;
        }
        while (!m_Stack.empty()) {
            Step();
        }
    }

private:
    // The deepest folders that keep their descriptors, besides the top one.
    static constexpr std::size_t kHeld = 16;

    struct Frame
    {
        std::string name;
        dev_t device = 0;
        ino_t inode = 0;
        std::vector<std::string> pending;
        UniqueFd fd;
    };

    void Step()
    {
        Frame& frame = m_Stack.back();
        if (frame.pending.empty()) {
            const bool granted = GrantOpened(frame.fd.get(), m_Gid);
            if (!granted) {
                Fail("");
            }
            if (m_Stack.size() == 1) {
                m_Result.top = granted;
            }
            m_Stack.pop_back();
            ReopenTop();
            return;
        }
        const std::string name = std::move(frame.pending.back());
        frame.pending.pop_back();
        UniqueFd entry(::openat(frame.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat status
        {
        };
        if (!entry || ::fstat(entry.get(), &status) != 0) {
            Fail(name);
        } else if (S_ISDIR(status.st_mode)) {
            Enter(std::move(entry), name, status);
        } else if (S_ISREG(status.st_mode) && status.st_nlink > 1) {
            ++m_Result.linkedFiles;
        } else if (S_ISREG(status.st_mode) && !GrantOpened(entry.get(), m_Gid)) {
            Fail(name);
        }
    }

    // Reads the folder's names and puts it on the stack; a folder that cannot be listed is
    // left as it is.
    bool Enter(UniqueFd fd, const std::string& name, const struct stat& status)
    {
        Frame frame;
        if (!ListFolderNames(fd.get(), frame.pending)) {
            Fail(name);
            return false;
        }
        frame.name = name;
        frame.device = status.st_dev;
        frame.inode = status.st_ino;
        frame.fd = std::move(fd);
        m_Stack.push_back(std::move(frame));
        const std::size_t depth = m_Stack.size() - 1;
        if (depth > kHeld) {
            m_Stack[depth - kHeld].fd.Reset();
        }
        return true;
    }

    // After a folder is done its parent, now on top, needs its descriptor again. Folders that
    // cannot be reached again, or that are no longer the same, are left undone.
    void ReopenTop()
    {
        if (m_Stack.empty() || m_Stack.back().fd) {
            return;
        }
        std::size_t held = m_Stack.size() - 1;
        while (!m_Stack[held].fd) {
            --held;
        }
        for (std::size_t depth = held + 1; depth < m_Stack.size(); ++depth) {
            Frame& frame = m_Stack[depth];
            frame.fd = OpenFolderAt(m_Stack[depth - 1].fd.get(), frame.name, O_PATH);
            struct stat status
            {
            };
            if (!frame.fd || ::fstat(frame.fd.get(), &status) != 0 ||
                status.st_dev != frame.device || status.st_ino != frame.inode) {
                // The folders from here down are abandoned; the one below holds its descriptor.
                m_Stack.resize(depth + 1);
                Fail("");
                m_Stack.pop_back();
                return;
            }
            if (depth > held + kHeld) {
                m_Stack[depth - kHeld].fd.Reset();
            }
        }
    }

    // `name` is in the folder on top of the stack; empty for that folder itself.
    void Fail(const std::string& name)
    {
        if (m_Result.failed++ == 0) {
            std::string path = m_Label;
            for (std::size_t depth = 1; depth < m_Stack.size(); ++depth) {
                path += "/" + m_Stack[depth].name;
            }
            m_Result.firstFailed = name.empty() ? path : path + "/" + name;
        }
    }

    const gid_t m_Gid;
    const std::string& m_Label;
    GroupGrant& m_Result;
    std::vector<Frame> m_Stack;
};

} // namespace

std::string UsersGroupName()
{
    const char* name = std::getenv("HV_USERS_GROUP");
    return name && name[0] != '\0' ? name : "users";
}

GroupGrant GrantGroupAccessAt(int fd, const std::string& group, const std::string& label)
{
    GroupGrant result;
    gid_t gid = 0;
    UniqueFd top(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!LookUpGroup(group, gid) || !top) {
        return result;
    }
    CGroupWalk(gid, label, result).Run(std::move(top));
    return result;
}

bool GrantGroupAccess(const boost::filesystem::path& root, const std::string& group)
{
    const UniqueFd fd(::open(root.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    return fd && GrantGroupAccessAt(fd.get(), group, root.string()).Complete();
}

} // namespace hv::platform
