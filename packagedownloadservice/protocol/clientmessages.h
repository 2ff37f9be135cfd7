/*
 * Declares the records the service puts on a client's queue. Each starts with a
 * ClientMessageHeader from MakeClientMessageHeader, and its payload starts at offset 8. A query
 * reply nests two PackageInformationBlocks, base then delta. The progress and finished records
 * serve downloads and uploads alike through aliases. The asserts at the end pin every size and
 * offset, so a member change must be matched there.
 */
#pragma once
// Replies to a client's queue. Little-endian byte images like the requests: every pad byte is
// a member and the sizes and offsets are checked below. Build a record zeroed (`T msg{}`).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "packagedownloadservice/protocol/messagecodes.h"
#include "packagedownloadservice/protocol/queues.h"
#include "packagedownloadservice/protocol/servermessages.h"

static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4,
              "percentages travel as IEEE single precision");

namespace DAZodOravazore {

// servers holds 4 slots of 1024 char16_t, 8192 bytes in all; changing this moves pad, size and
// every later offset asserted below.
constexpr std::size_t kMaxInformationServers = 4;

struct ClientMessageHeader
{
    std::int32_t version;
    std::uint8_t type; // ClientMessageType
    // version fills bytes 0-3 and type byte 4; these three bytes bring the header to 8.
    std::uint8_t pad[3];
};

struct PackageInformationBlock
{
    std::uint8_t found;
    std::uint8_t uid[16];
    std::int8_t serverCount;
    char16_t servers[kMaxInformationServers][1024];
    // servers runs from 18 to 8210; these 6 bytes move size to 8216, a multiple of 8. name, author
    // and description then take 512 bytes each, ending at 9768.
    std::uint8_t pad[6];
    std::uint64_t size;
    std::uint64_t downloadSize;
    char16_t name[256];
    char16_t author[256];
    char16_t description[256];
};

// Values of QueryPackageClientMessage::found: the package is unknown, known, or known and a
// transfer of the asked package is held by the service (its download runs, or it is a delta
// that waits for its base package to be installed). Older clients read every value but 0 as
// found.
enum QueryFoundValue : std::uint8_t
{
    kQueryNotFound = 0,
    kQueryFound = 1,
    kQueryDownloading = 2,
    kQueryWaitingForBase = 3,
};

struct QueryPackageClientMessage
{
    ClientMessageHeader header;
    std::uint8_t found; // QueryFoundValue
    std::uint8_t isDelta;
    std::uint8_t baseAlreadyPresent;
    std::uint8_t deltaAlreadyPresent;
    // The flags end at 12; these 4 bytes put base at 16, keeping its 64-bit members 8-aligned.
    // delta starts at 16 + 9768 = 9784, and the record ends at 19552.
    std::uint8_t pad[4];
    PackageInformationBlock base;
    PackageInformationBlock delta;
};

// Download progress (type 2) and upload progress (type 9).
struct ProgressClientMessage
{
    ClientMessageHeader header;
    std::uint8_t uid[16];
    std::int32_t state;
    float percent;
    std::uint64_t progressValue;
    char16_t name[256];
    // No pad is needed here: uid ends at 24, state and percent fill 24-31, progressValue 32-39 and
    // name 40-551, so size lands 8-aligned at 552.
    std::uint64_t size;
};
using DownloadProgressClientMessage = ProgressClientMessage;
using UploadProgressClientMessage = ProgressClientMessage;

// Download finished (type 4) and upload finished (type 8).
struct FinishedClientMessage
{
    ClientMessageHeader header;
    std::uint8_t uid[16];
    // 8 + 16 + 4 = 28 bytes; without a 64-bit member the record aligns to 4, so nothing follows
    // result.
    std::int32_t result;
};
using DownloadFinishedClientMessage = FinishedClientMessage;
using UploadFinishedClientMessage = FinishedClientMessage;

struct ServerVersionClientMessage
{
    ClientMessageHeader header;
    char16_t version[80];
};

struct ServerStatsClientMessage
{
    ClientMessageHeader header;
    std::uint64_t downloadedBytes;
    std::uint64_t downloadedPackages;
    std::uint64_t uploadedBytes;
    std::uint64_t uploadedPackages;
    std::int32_t runningUploads;
    std::int32_t runningDownloads;
};

struct ServerConfigurationClientMessage
{
    ClientMessageHeader header;
    char16_t path[512];
};

struct StopReceiverClientMessage
{
    ClientMessageHeader header;
};

inline ClientMessageHeader MakeClientMessageHeader(ClientMessageType type)
{
    // Value-initialised, so pad goes out as zeros; only version and type are set afterwards.
    ClientMessageHeader header{};
    header.version = kProtocolVersion;
    header.type = static_cast<std::uint8_t>(type);
    return header;
}

static_assert(sizeof(ClientMessageHeader) == 8);
HV_WIRE_LAYOUT(ClientMessageHeader, type, 4);
HV_WIRE_LAYOUT(ClientMessageHeader, pad, 5);

static_assert(sizeof(PackageInformationBlock) == 9768);
HV_WIRE_LAYOUT(PackageInformationBlock, uid, 1);
HV_WIRE_LAYOUT(PackageInformationBlock, serverCount, 17);
HV_WIRE_LAYOUT(PackageInformationBlock, servers, 18);
HV_WIRE_LAYOUT(PackageInformationBlock, pad, 8210);
HV_WIRE_LAYOUT(PackageInformationBlock, size, 8216);
HV_WIRE_LAYOUT(PackageInformationBlock, downloadSize, 8224);
HV_WIRE_LAYOUT(PackageInformationBlock, name, 8232);
HV_WIRE_LAYOUT(PackageInformationBlock, author, 8744);
HV_WIRE_LAYOUT(PackageInformationBlock, description, 9256);

static_assert(sizeof(QueryPackageClientMessage) == 19552);
HV_WIRE_LAYOUT(QueryPackageClientMessage, found, 8);
HV_WIRE_LAYOUT(QueryPackageClientMessage, isDelta, 9);
HV_WIRE_LAYOUT(QueryPackageClientMessage, baseAlreadyPresent, 10);
HV_WIRE_LAYOUT(QueryPackageClientMessage, deltaAlreadyPresent, 11);
HV_WIRE_LAYOUT(QueryPackageClientMessage, pad, 12);
HV_WIRE_LAYOUT(QueryPackageClientMessage, base, 16);
HV_WIRE_LAYOUT(QueryPackageClientMessage, delta, 9784);

static_assert(sizeof(ProgressClientMessage) == 560);
HV_WIRE_LAYOUT(ProgressClientMessage, uid, 8);
HV_WIRE_LAYOUT(ProgressClientMessage, state, 24);
HV_WIRE_LAYOUT(ProgressClientMessage, percent, 28);
HV_WIRE_LAYOUT(ProgressClientMessage, progressValue, 32);
HV_WIRE_LAYOUT(ProgressClientMessage, name, 40);
HV_WIRE_LAYOUT(ProgressClientMessage, size, 552);

static_assert(sizeof(FinishedClientMessage) == 28);
HV_WIRE_LAYOUT(FinishedClientMessage, uid, 8);
HV_WIRE_LAYOUT(FinishedClientMessage, result, 24);

static_assert(sizeof(ServerVersionClientMessage) == 168);
HV_WIRE_LAYOUT(ServerVersionClientMessage, version, 8);

static_assert(sizeof(ServerStatsClientMessage) == 48);
HV_WIRE_LAYOUT(ServerStatsClientMessage, downloadedBytes, 8);
HV_WIRE_LAYOUT(ServerStatsClientMessage, downloadedPackages, 16);
HV_WIRE_LAYOUT(ServerStatsClientMessage, uploadedBytes, 24);
HV_WIRE_LAYOUT(ServerStatsClientMessage, uploadedPackages, 32);
HV_WIRE_LAYOUT(ServerStatsClientMessage, runningUploads, 40);
HV_WIRE_LAYOUT(ServerStatsClientMessage, runningDownloads, 44);

static_assert(sizeof(ServerConfigurationClientMessage) == 1032);
HV_WIRE_LAYOUT(ServerConfigurationClientMessage, path, 8);

static_assert(sizeof(StopReceiverClientMessage) == 8);

// The records are handled as byte images, which needs trivially copyable, standard-layout types
// for the asserted offsets to hold.
static_assert(std::is_trivially_copyable_v<QueryPackageClientMessage> &&
              std::is_standard_layout_v<QueryPackageClientMessage>);
static_assert(std::is_trivially_copyable_v<ProgressClientMessage> &&
              std::is_standard_layout_v<ProgressClientMessage>);
// QueryPackageClientMessage is the largest record here, at 19552 bytes, so it alone is checked
// against the queue's message size.
static_assert(sizeof(QueryPackageClientMessage) <= kClientQueueMessageSize);

} // namespace DAZodOravazore
