#pragma once
// The service queue's name in the IPC folder. A new queue file is made complete without a name
// and put under the name in one step, exchanged with whatever stood there, so the name never
// leads nowhere; what stood there is moved aside (never followed) and removed. Afterwards the
// name and the file are checked every second: a removed or replaced file, or a second link to
// it (which only another user can have made), has the queue made afresh. A file the service
// gives up loses every access but its owner's, so that no link to it can pass for its queue.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "platform/queue_file.h"
#include "platform/unique_fd.h"

namespace DAZodOravazore {

class CServiceQueuePlace
{
public:
    using Clock = std::chrono::steady_clock;

    // How often the name is checked.
    static constexpr std::chrono::seconds kCheckInterval{1};

    explicit CServiceQueuePlace(std::string name);

    // Makes a new queue file of this shape and puts it under the name, whatever stands there;
    // the file it replaces is given up. Null with `reason` when that cannot be done.
    // `displaced` is set, for one Error line, when what stood there was not a queue file of
    // this service (a folder, a link, a FIFO, another user's file, a second link, ...).
    std::unique_ptr<hv::platform::CQueueFile> MakeQueue(std::size_t maxMessages,
                                                        std::size_t maxMessageSize,
                                                        std::string& displaced,
                                                        std::string& reason);
    // Once the check interval has passed since the last check: true with `what` when the name
    // no longer leads to the current file or the file is no longer as it was made.
    bool Lost(Clock::time_point now, std::string& what);
    // Gives up the current file (see above); done before the service's queue is removed.
    void Retire();

private:
    std::string m_Name;
    hv::platform::UniqueFd m_File; // the current queue file, none before the first
    Clock::time_point m_NextCheck;
};

} // namespace DAZodOravazore
