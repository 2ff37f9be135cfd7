#pragma once
// Tells cheaply whether the service the window connected to is still there: the service's
// queue file of the connection is held open, and a look checks that its name still leads to
// that file. A stopped service removes its queue, a restarted one makes a new one (which never
// takes the number of the file held open).
#include <string>

#include "platform/unique_fd.h"

class CServiceQueueWatch
{
public:
    // Holds nothing: IsSameFile is false.
    CServiceQueueWatch() = default;

    // Opens the service's queue file in the current IPC folder; holds nothing when there is
    // none.
    void Open();
    // True while the file opened last is still in its place.
    bool IsSameFile() const;

private:
    std::string m_Path;
    hv::platform::UniqueFd m_File;
};
