#pragma once
// Wakes a peer that blocks in the message-queue library's own wait on a condition inside a
// queue file. That wait can only be ended by the library's wake-up call, which has no time
// limit and follows whatever another process wrote into the condition, so an implementation
// must keep the caller bounded.
#include <cstddef>

namespace hv::platform {

class IQueueWaker
{
public:
    virtual ~IQueueWaker() = default;
    // Wakes one peer waiting on the condition at `conditionOffset` of the open queue file
    // `file`; false when that did not finish within the waker's deadline.
    virtual bool WakeLibraryWaiter(int file, std::size_t conditionOffset) = 0;
};

} // namespace hv::platform
