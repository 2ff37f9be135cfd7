// A request as the service's listener takes it off its queue: at most one message of the
// queue's largest size, in the listener's receive buffer, checked and dispatched to a fake
// executive. Replies go to client queues that do not exist in the scratch IPC folder, and must
// not come to exist.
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
    static const boost::filesystem::path ipcFolder = [] {
        const boost::filesystem::path folder = ScratchFolder() / "ipc";
        boost::filesystem::create_directories(folder);
        hv::platform::SetIPCFolder(folder.wstring());
        return folder;
    }();
    const std::size_t received = std::min(size, DAZodOravazore::kServerQueueMessageSize);
    std::vector<std::uint64_t> storage(DAZodOravazore::kServerQueueMessageSize /
                                       sizeof(std::uint64_t));
    auto* buffer = reinterpret_cast<unsigned char*>(storage.data());
    std::memcpy(buffer, data, received);
    FakeExecutive executive;
    DAZodOravazore::CServerCommunication server(&executive);
    CRequestDispatchEntry::Dispatch(server, buffer, received);
    // The service only opens the queues that clients made; a request never creates a file.
    FuzzCheck(boost::filesystem::is_empty(ipcFolder), "a request created a file in the IPC folder");
}

} // namespace hv::fuzz
