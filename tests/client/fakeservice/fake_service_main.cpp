// Usage: client_fake_service <IPC folder> <request log file>
// Creates the service queue in the folder, appends "<type> <reply queue> <size>" for every
// request to the log file and answers requests 1, 7, 8 and 14. Ends on SIGTERM or SIGINT
// (removing its queue) or by itself after two minutes.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/uuid/string_generator.hpp>

#include "common/system/conversions.h"
#include "packagedownloadservice/protocol/protocol.h"
#include "platform/ipc_folder.h"
#include "platform/platform_init.h"
#include "tests/support/service_send.h"

namespace wire = DAZodOravazore;

namespace {

// Set only by OnSignal and polled by the receive loop; being volatile sig_atomic_t, the handler's
// write is seen by the loop.
volatile std::sig_atomic_t g_Stop = 0;

// The handler only raises the flag; the loop notices it within one 50 ms wait, then drains the
// queue and removes it.
void OnSignal(int)
{
    g_Stop = 1;
}

template <class Reply>
void Answer(const std::string& queueName, const Reply& reply, unsigned int priority)
{
    // A reply goes only to a name that IsClientQueueName accepts; any other reply queue gets
    // nothing and no message on stderr.
    if (!hv::platform::IsClientQueueName(queueName)) {
        return;
    }
    std::string reason;
    // The send may wait up to 5 s while the client's queue is full; on failure the reason goes to
    // stderr, the reply is dropped and the loop carries on.
    if (SendAsTheService(queueName, &reply, sizeof(reply), priority,
                         std::chrono::steady_clock::now() + std::chrono::seconds(5), reason)) {
        return;
    }
    std::fprintf(stderr, "reply to %s failed: %s\n", queueName.c_str(), reason.c_str());
}

void Handle(const wire::ServerMessageHeader& header, const std::vector<unsigned char>& request)
{
    // Each request carries its reply queue's name in its header, so each answer goes to the client
    // that asked.
    const std::string replyQueue = wire::DecodeName(header.replyQueue);
    // Only four request types get an answer; every other type falls to the default and is ignored,
    // though the caller has already logged it.
    switch (static_cast<wire::ServerMessageType>(header.type)) {
    case wire::ServerMessageType::QueryServerVersion: {
        wire::ServerVersionClientMessage reply{};
        reply.header = wire::MakeClientMessageHeader(wire::ClientMessageType::ServerVersion);
        wire::EncodeText(reply.version, L"Fake service 45.0");
        Answer(replyQueue, reply, wire::kAnswerPriority);
        break;
    }
    case wire::ServerMessageType::QueryServerStats: {
        wire::ServerStatsClientMessage reply{};
        reply.header = wire::MakeClientMessageHeader(wire::ClientMessageType::ServerStats);
        // Fixed, distinct counters; a client test can recognise this reply by downloadedBytes
        // 1000, as ClientEvents::HasStatistics does.
        reply.downloadedBytes = 1000;
        reply.downloadedPackages = 2;
        reply.uploadedBytes = 3000;
        reply.uploadedPackages = 4;
        reply.runningUploads = 5;
        reply.runningDownloads = 6;
        Answer(replyQueue, reply, wire::kAnswerPriority);
        break;
    }
    case wire::ServerMessageType::QueryServerConfigurationFilePath: {
        wire::ServerConfigurationClientMessage reply{};
        reply.header = wire::MakeClientMessageHeader(wire::ClientMessageType::ServerConfiguration);
        wire::EncodeText(reply.path, L"/etc/fake service/config.xml");
        Answer(replyQueue, reply, wire::kAnswerPriority);
        break;
    }
    case wire::ServerMessageType::QueryPackage: {
        wire::UuidServerMessage query{};
        std::memcpy(&query, request.data(), sizeof(query));
        // Built on the heap and value-initialised by the assignment below, so every field not set
        // here is zero.
        auto reply = std::make_unique<wire::QueryPackageClientMessage>();
        *reply = wire::QueryPackageClientMessage{};
        reply->header = wire::MakeClientMessageHeader(wire::ClientMessageType::QueryPackage);
        reply->found = 1;
        reply->base.found = 1;
        // The reply echoes the uuid of the query, so the client can match it to its request.
        std::memcpy(reply->base.uid, query.uid, sizeof(query.uid));
        reply->base.serverCount = 1;
        // serverCount 1 matches the single server entry filled here.
        wire::EncodeText(reply->base.servers[0], L"dummy://fake");
        wire::EncodeText(reply->base.name, L"Fake package");
        Answer(replyQueue, *reply, wire::kAnswerPriority);
        break;
    }
    default:
        break;
    }
}

} // namespace

int main(int argc, char** argv)
{
    PlatformInit();
    // Exactly two arguments are needed; otherwise the process exits with status 2 before touching
    // any queue.
    if (argc != 3) {
        std::fprintf(stderr, "usage: client_fake_service <IPC folder> <request log>\n");
        return 2;
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    // Set before the queue is removed and created below, so both act on the folder the test
    // passed.
    hv::platform::SetIPCFolder(NarrowToWide(argv[1]));
    // Opened for appending, so a restarted service adds to an existing log instead of truncating
    // it.
    std::ofstream log(argv[2], std::ios::app);

    // A queue left over from an earlier run is removed, so the new one starts empty with the sizes
    // given.
    hv::platform::RemoveQueue(wire::kServerQueueName);
    auto queue = hv::platform::CreateQueue(wire::kServerQueueName, wire::kServerQueueMessages,
                                           wire::kServerQueueMessageSize);
    std::vector<unsigned char> buffer(wire::kServerQueueMessageSize);
    // Takes one request, waiting until the deadline; false when none came.
    const auto take = [&](const boost::posix_time::ptime& deadline) {
        std::size_t received = 0;
        unsigned int priority = 0;
        if (!queue->timed_receive(buffer.data(), buffer.size(), received, priority, deadline)) {
            return false;
        }
        // A message shorter than a header is consumed but neither logged nor answered; take still
        // returns true.
        if (received >= sizeof(wire::ServerMessageHeader)) {
            wire::ServerMessageHeader header{};
            std::memcpy(&header, buffer.data(), sizeof(header));
            // std::endl flushes each line, so a test reading the file sees the request at once.
            log << static_cast<int>(header.type) << ' ' << wire::DecodeName(header.replyQueue)
                << ' ' << received << std::endl;
            Handle(header, buffer);
        }
        return true;
    };
    // A wall-clock limit of 120 s ends the service even if no SIGTERM ever comes.
    const std::time_t end = std::time(nullptr) + 120;
    while (!g_Stop && std::time(nullptr) < end) {
        take(boost::posix_time::microsec_clock::universal_time() +
             boost::posix_time::milliseconds(50));
    }
    // Requests sent before the stop are still logged, as a test reads the log after it.
    while (take(boost::posix_time::microsec_clock::universal_time())) {
    }
    // The handle is released before the name is removed, so the next CreateQueue starts fresh.
    queue.reset();
    hv::platform::RemoveQueue(wire::kServerQueueName);
    return 0;
}
