#pragma once
// The listener's receive and handling of one request, reached from the fuzz entry (a friend of
// the server class).
#include <cstddef>
#include <cstdint>

#include "packagedownloadservice/communication/servercommunication.h"

namespace hv::fuzz {

class CRequestDispatchEntry
{
public:
    // Makes the service queue as the listener does, sends the message into it as a client
    // does, takes it off with the listener's receive and hands it on; the queue is removed.
    static void Dispatch(DAZodOravazore::CServerCommunication& server, const std::uint8_t* message,
                         std::size_t size);
};

} // namespace hv::fuzz
