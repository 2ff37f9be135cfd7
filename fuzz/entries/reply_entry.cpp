// A reply as the client's receiver takes it off its reply queue: at most one message of the
// queue's largest size, in the receiver's buffer, decoded and handed to callbacks that read
// every field of the record.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/entries/fuzzentries.h"
#include "fuzz/entries/replydecoding.h"
#include "packagedownloadservice/protocol/queues.h"

namespace hv::fuzz {

using namespace PackageDownload;

namespace {

// Keeps the decoded values alive so that the decoding is not optimised away.
volatile std::size_t g_Sink = 0;

void Consume(const PackageInformation& package)
{
    g_Sink += package.m_Name.size() + package.m_Author.size() + package.m_Description.size() +
              package.m_Servers.size() + static_cast<std::size_t>(package.m_Status);
}

CPackageDownloadClient& Client()
{
    static CPackageDownloadClient client(
        [](PackageDownloadNotification n) {
            g_Sink += n.m_Name.size() + static_cast<std::size_t>(n.m_State);
        },
        [](boost::uuids::uuid, DownloadResult result) {
            g_Sink += static_cast<std::size_t>(result);
        },
        [](PackageUploadNotification n) {
            g_Sink += n.m_Name.size() + static_cast<std::size_t>(n.m_State);
        },
        [](boost::uuids::uuid, UploadResult result) { g_Sink += static_cast<std::size_t>(result); },
        [](ClientPackageInformation information) {
            Consume(information.m_BasePackage);
            Consume(information.m_DeltaPackage);
        },
        [](ServerStatisticsInformation statistics) {
            g_Sink += static_cast<std::size_t>(statistics.m_DownloadedBytes);
        },
        [](ServerConfigInformation config) {
            g_Sink += config.m_ConfigurationPath.native().size();
        },
        [](ServerVersionInformation version) { g_Sink += version.m_Version.size(); });
    return client;
}

} // namespace

void CReplyDecodingEntry::Decode(CPackageDownloadClient& client, const unsigned char* message,
                                 std::size_t length)
{
    client.HandleReply(message, length);
}

void DecodeClientReply(const std::uint8_t* data, std::size_t size)
{
    const std::size_t received = std::min(size, DAZodOravazore::kClientQueueMessageSize);
    std::vector<unsigned char> buffer(DAZodOravazore::kClientQueueMessageSize);
    std::memcpy(buffer.data(), data, received);
    CReplyDecodingEntry::Decode(Client(), buffer.data(), received);
}

} // namespace hv::fuzz
