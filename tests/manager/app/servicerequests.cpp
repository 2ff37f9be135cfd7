// Test helper: talks to the transfer service as another client would.
//   --download <uuid>...  connects, asks for the downloads (no server named) and disconnects.
//   --fill                fills the service's queue with requests that change nothing, so
//                         that the next request waits for its deadline.
// The IPC folder comes from the machine-wide registry file, as in every client.
#include <cstdio>
#include <string>

#include <boost/uuid/string_generator.hpp>

#include "client/packagedownloadclient.h"
#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"
#include "platform/platform_init.h"

namespace wire = DAZodOravazore;

namespace {

int Download(int count, char** uids)
{
    PackageDownload::CPackageDownloadClient client({}, {}, {}, {}, {}, {}, {}, {});
    client.Connect();
    for (int i = 0; i < count; ++i)
        client.DownloadPackage(boost::uuids::string_generator()(std::string(uids[i])), boost::none,
                               boost::none);
    client.Disconnect();
    return 0;
}

int Fill()
{
    auto queue = hv::platform::OpenQueue(wire::kServerQueueName, wire::kServerQueueMessages,
                                         wire::kServerQueueMessageSize);
    // Unsubscribing a client that does not exist.
    const wire::ServerMessageHeader request = wire::MakeServerMessageHeader(
        wire::ServerMessageType::UnsubscribeFromDownloads, "HV_00000001");
    int sent = 0;
    while (queue->try_send(&request, sizeof(request), 0))
        ++sent;
    std::printf("%d\n", sent);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    PlatformInit();
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "--download" && argc > 2)
            return Download(argc - 2, argv + 2);
        if (mode == "--fill" && argc == 2)
            return Fill();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s --download <uuid>... | --fill\n", argv[0]);
    return 2;
}
