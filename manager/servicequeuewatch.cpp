/*
 * Holds the service's queue file open by its descriptor, so that a later look can check the
 * queue's name still leads to it.
 */
#include "manager/servicequeuewatch.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "packagedownloadservice/protocol/queues.h"
#include "platform/ipc_folder.h"

void CServiceQueueWatch::Open()
{
    m_Path = hv::platform::SharedDirectory() + "/" + DAZodOravazore::kServerQueueName;
    m_File.Reset(::open(m_Path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

bool CServiceQueueWatch::IsSameFile() const
{
    struct stat held
    {
    };
    struct stat named
    {
    };
    // A link count of zero means the held file was removed; otherwise the device and inode must
    // match what the name leads to now.
    return m_File && ::fstat(m_File.get(), &held) == 0 && held.st_nlink > 0 &&
           ::lstat(m_Path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
           named.st_ino == held.st_ino;
}
