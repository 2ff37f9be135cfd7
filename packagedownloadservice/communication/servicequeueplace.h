#pragma once
// The service queue's name in the IPC folder. A new queue file is made complete without a name
// and put under the name in one step, exchanged with whatever stood there, so the name never
// leads nowhere; what stood there is moved aside (never followed) and removed, a folder on a
// thread of its own within a time bound per start. Afterwards the name and the file are
// checked every second: a removed or replaced file has the queue made afresh. Every file of
// the service that loses the name (replaced, moved aside, given up, left over from a crash)
// loses every access but its owner's first, so that a link another user made to it can never
// pass for its queue; another link to the live file therefore gives nothing that group write
// does not, and is no reason to make the queue afresh.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/entry_removal.h"
#include "platform/queue_file.h"
#include "platform/unique_fd.h"

namespace DAZodOravazore {

class CServiceQueuePlace
{
public:
    using Clock = std::chrono::steady_clock;

    // How often the name is checked.
    static constexpr std::chrono::seconds kCheckInterval{1};

    // How long removing the folders found in the name's place may take in all per start.
    static constexpr std::chrono::seconds kRemovalBudget{30};

    // `report` writes a line about a folder that stood in the name's place once its removal
    // ended; it is called on the removal's thread.
    using Report = std::function<void(const std::string& line)>;

    CServiceQueuePlace(std::string name, Report report);

    // Makes a new queue file of this shape and puts it under the name, whatever stands there;
    // the file it replaces is given up. Null with `reason` when that cannot be done.
    // `displaced` is set, for one Error line, when what stood there was not a queue file of
    // this service (a link, a FIFO, another user's file, a second link, ...); a folder is
    // reported through `report` once it is removed.
    std::unique_ptr<hv::platform::CQueueFile> MakeQueue(std::size_t maxMessages,
                                                        std::size_t maxMessageSize,
                                                        std::string& displaced,
                                                        std::string& reason);
    // Once the check interval has passed since the last check: true with `what` when the name
    // no longer leads to the current file or the file is no longer as it was made.
    bool Lost(Clock::time_point now, std::string& what);
    // Gives up the current file (see above); done before the service's queue is removed.
    void Retire();
    // Ends the removal of folders found in the name's place; what is left stays and is
    // reported. Done when the service stops.
    void StopRemoval();

private:
    std::string m_Name;
    Report m_Report;
    hv::platform::CAsideRemoval m_Removal{kRemovalBudget};
    hv::platform::UniqueFd m_File; // the current queue file, none before the first
    Clock::time_point m_NextCheck;
};

} // namespace DAZodOravazore
