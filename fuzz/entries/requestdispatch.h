#pragma once
// The listener's handling of one received request, reached from the fuzz entry (a friend of
// the server class).
#include <cstddef>

#include "packagedownloadservice/communication/servercommunication.h"

namespace hv::fuzz {

class CRequestDispatchEntry
{
public:
    static void Dispatch(DAZodOravazore::CServerCommunication& server, unsigned char* buffer,
                         std::size_t size);
};

} // namespace hv::fuzz
