// A request as a client sends it: at most one message of the service queue's largest size, put
// into the service queue through the message-queue library, taken off by the listener's
// bounded receive into its receive buffer, checked and dispatched to a fake executive. Replies
// go to client queues that do not exist in the scratch IPC folder, and must not come to exist.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "fuzz/entries/fuzzentries.h"
#include "fuzz/entries/fuzzsupport.h"
#include "fuzz/entries/requestdispatch.h"
#include "packagedownloadservice/protocol/queues.h"
#include "platform/ipc_folder.h"
#include "tests/packagedownloadservice/mq_fakeexecutive.h"

namespace hv::fuzz {

using DAZodOravazore::CServerCommunication;
using DAZodOravazore::kServerQueueMessages;
using DAZodOravazore::kServerQueueMessageSize;
using DAZodOravazore::kServerQueueName;
using hv::platform::CQueueFile;

void CRequestDispatchEntry::Dispatch(CServerCommunication& server, const std::uint8_t* message,
                                     std::size_t size)
{
    std::string reason;
    const std::unique_ptr<CQueueFile> queue = server.MakeServerQueue(reason);
    FuzzCheck(queue != nullptr, "the service queue cannot be made");
    {
        const auto client = hv::platform::OpenQueue(kServerQueueName, kServerQueueMessages,
                                                    kServerQueueMessageSize);
        FuzzCheck(client->try_send(message, size, 0), "a client cannot send to the service queue");
    }
    // Aligned for every record, as the listener's buffer.
    std::vector<std::uint64_t> storage(kServerQueueMessageSize / sizeof(std::uint64_t));
    auto* buffer = reinterpret_cast<unsigned char*>(storage.data());
    std::size_t received = 0;
    unsigned int priority = 0;
    const char* failure = nullptr;
    const CQueueFile::Result result =
        queue->Receive(buffer, received, priority,
                       CQueueFile::Clock::now() + CServerCommunication::kQueueLockTimeout, failure);
    FuzzCheck(result == CQueueFile::Result::Done && received == size &&
                  std::equal(message, message + size, buffer),
              "the listener's receive does not take the message as the client sent it");
    server.HandleRequest(buffer, received);
    server.RemoveServerQueue();
}

void DispatchServiceRequest(const std::uint8_t* data, std::size_t size)
{
    static const boost::filesystem::path ipcFolder = [] {
        const boost::filesystem::path folder = ScratchFolder() / "ipc";
        boost::filesystem::create_directories(folder);
        hv::platform::SetIPCFolder(folder.wstring());
        return folder;
    }();
    FakeExecutive executive;
    CServerCommunication server(&executive);
    CRequestDispatchEntry::Dispatch(server, data, std::min(size, kServerQueueMessageSize));
    // The service only opens the queues that clients made; a request never creates a file.
    FuzzCheck(boost::filesystem::is_empty(ipcFolder), "a request created a file in the IPC folder");
}

} // namespace hv::fuzz
