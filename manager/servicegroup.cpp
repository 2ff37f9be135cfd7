#include "manager/servicegroup.h"

#include <cerrno>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packagedownloadservice/protocol/queues.h"
#include "platform/group_access.h"
#include "platform/ipc_folder.h"

namespace {

// Whether the rights are refused (rather than the entry missing or anything else).
bool Refused(const std::string& path, int rights)
{
    return ::euidaccess(path.c_str(), rights) != 0 && errno == EACCES;
}

} // namespace

std::string ServiceGroupName()
{
    // The folder, not the service's queue: a user outside the group may not reach the queue.
    struct stat folder
    {
    };
    if (::stat(hv::platform::SharedDirectory().c_str(), &folder) != 0)
        return hv::platform::UsersGroupName();
    std::vector<char> buffer(16384);
    struct group entry
    {
    };
    struct group* found = nullptr;
    if (::getgrgid_r(folder.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->gr_name != nullptr)
        return found->gr_name;
    return std::to_string(folder.st_gid);
}

bool ServiceAccessDenied()
{
    const std::string folder = hv::platform::SharedDirectory();
    return Refused(folder, W_OK | X_OK) ||
           Refused(folder + "/" + DAZodOravazore::kServerQueueName, R_OK | W_OK);
}
