#pragma once
// Wakes a peer that blocks in the message-queue library's own wait on a condition inside a
// queue file. That wait can only be ended by the library's wake-up call, which has no time
// limit and follows whatever another process wrote into the condition, so an implementation
// must keep the caller bounded: a wake-up may finish after the call has returned.
#include <cstddef>
#include <memory>

#include "platform/unique_fd.h"

namespace hv::platform {

class CQueueDoorbell;

class IQueueWaker
{
public:
    virtual ~IQueueWaker() = default;
    // Wakes the peers waiting on the condition at `conditionOffset` of the open queue file
    // `file`; false when that has not finished by the time the call returns (it may still
    // come, or the file could not be handed on).
    virtual bool WakeLibraryWaiter(int file, std::size_t conditionOffset) = 0;
    // Starts a doorbell for the reader of the open queue file `file` (see CQueueDoorbell);
    // null when none can be started.
    virtual std::unique_ptr<CQueueDoorbell> StartDoorbell(UniqueFd file) = 0;
};

} // namespace hv::platform
