// A request as the service's listener takes it off its queue: at most one message of the
// queue's largest size, in the listener's receive buffer, checked and dispatched to a fake
// executive. Replies go to client queues that do not exist in the scratch IPC folder.
#include <algorithm>
#include <cstring>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "fuzz/entries/fuzzentries.h"
#include "fuzz/entries/fuzzsupport.h"
#include "fuzz/entries/requestdispatch.h"
#include "packagedownloadservice/protocol/queues.h"
#include "platform/ipc_folder.h"
#include "tests/packagedownloadservice/mq_fakeexecutive.h"

namespace hv::fuzz {

void CRequestDispatchEntry::Dispatch(DAZodOravazore::CServerCommunication& server,
                                     unsigned char* buffer, std::size_t size)
{
    server.HandleRequest(buffer, size);
}

void DispatchServiceRequest(const std::uint8_t* data, std::size_t size)
{
    static const bool folderSet = [] {
        boost::filesystem::create_directories(ScratchFolder() / "ipc");
        hv::platform::SetIPCFolder((ScratchFolder() / "ipc").wstring());
        return true;
    }();
    (void)folderSet;
    const std::size_t received = std::min(size, DAZodOravazore::kServerQueueMessageSize);
    std::vector<std::uint64_t> storage(DAZodOravazore::kServerQueueMessageSize /
                                       sizeof(std::uint64_t));
    auto* buffer = reinterpret_cast<unsigned char*>(storage.data());
    std::memcpy(buffer, data, received);
    FakeExecutive executive;
    DAZodOravazore::CServerCommunication server(&executive);
    CRequestDispatchEntry::Dispatch(server, buffer, received);
}

} // namespace hv::fuzz
