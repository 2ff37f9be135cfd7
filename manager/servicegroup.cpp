#include "manager/servicegroup.h"

#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packagedownloadservice/protocol/queues.h"
#include "platform/group_access.h"
#include "platform/ipc_folder.h"

std::string ServiceGroupName()
{
    const std::string path =
        hv::platform::SharedDirectory() + "/" + DAZodOravazore::kServerQueueName;
    struct stat file
    {
    };
    if (::stat(path.c_str(), &file) == 0) {
        std::vector<char> buffer(16384);
        struct group entry
        {
        };
        struct group* found = nullptr;
        if (::getgrgid_r(file.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr && found->gr_name != nullptr)
            return found->gr_name;
    }
    return hv::platform::UsersGroupName();
}
