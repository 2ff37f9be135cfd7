/*
 * Defines the byte images of the requests that clients put on the service queue, and the helper
 * that fills their common header. Each request starts with a 20-byte header holding the protocol
 * version, the message type and the reply queue name. UUIDs, UTF-16 text fields and property slots
 * follow it. The static assertions fix every size and offset, and the largest request must fit one
 * queue message.
 */
#pragma once
// Requests to the service queue. Every record is a little-endian byte image of the message:
// the members are laid out so that no padding is implied (each pad byte is a member), and the
// sizes and offsets are checked below. Build a record zeroed (`T msg{}`) before filling it.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "packagedownloadservice/protocol/messagecodes.h"
#include "packagedownloadservice/protocol/queues.h"

// Records are copied to and from the queue as raw bytes, so the host must already use the wire's
// byte order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the records are little-endian images");
static_assert(sizeof(char16_t) == 2, "text fields are UTF-16 code units");

namespace DAZodOravazore {

// Eleven name bytes and a terminating zero, the length that FormatClientQueueName produces.
constexpr std::size_t kReplyQueueNameSize = 12;
// Every download or upload record has exactly this many property slots; unused slots stay zero in
// a zeroed record.
constexpr std::size_t kPropertyEntries = 10;

struct ServerMessageHeader
{
    std::int32_t version;
    std::uint8_t type; // ServerMessageType
    char replyQueue[kReplyQueueNameSize];
    std::uint8_t pad[3];
};

// Header plus one UUID: query, pause/resume/cancel of a download or an upload.
struct UuidServerMessage
{
    ServerMessageHeader header;
    std::uint8_t uid[16];
};
using QueryPackageServerMessage = UuidServerMessage;
using PauseDownloadServerMessage = UuidServerMessage;
using ResumeDownloadServerMessage = UuidServerMessage;
using CancelDownloadServerMessage = UuidServerMessage;

struct DownloadPropertyEntry
{
    char16_t key[16];
    char16_t value[40];
};

struct DownloadPackageServerMessage
{
    ServerMessageHeader header;
    std::uint8_t packageUid[16];
    char16_t serverAddress[256];
    char16_t deltaServerAddress[256];
    DownloadPropertyEntry serverProperties[kPropertyEntries];
    DownloadPropertyEntry deltaServerProperties[kPropertyEntries];
};

// The earlier layout of the download request; the service still accepts it.
struct DownloadPackageServerMessageV1
{
    ServerMessageHeader header;
    std::uint8_t unused[16];
    std::uint8_t packageUid[16];
    char16_t serverAddress[256];
    char16_t deltaServerAddress[256];
    DownloadPropertyEntry serverProperties[kPropertyEntries];
    DownloadPropertyEntry deltaServerProperties[kPropertyEntries];
};

struct UploadPropertyEntry
{
    char16_t key[16];
    char16_t value[384];
};

struct UploadPackageServerMessage
{
    ServerMessageHeader header;
    std::uint8_t packageUid[16];
    char16_t packageFolder[768];
    char16_t serverAddress[256];
    std::uint8_t notificationUid[16];
    UploadPropertyEntry serverProperties[kPropertyEntries];
};

// Copies at most 11 bytes of replyQueue, up to its first zero, into the zeroed field, so the last
// byte always stays the terminator. A null replyQueue gives an all-zero name, and a 12-character
// name loses its last character.
inline ServerMessageHeader MakeServerMessageHeader(ServerMessageType type, const char* replyQueue)
{
    ServerMessageHeader header{};
    header.version = kProtocolVersion;
    header.type = static_cast<std::uint8_t>(type);
    for (std::size_t i = 0; replyQueue != nullptr && i + 1 < kReplyQueueNameSize && replyQueue[i];
         ++i) {
        header.replyQueue[i] = replyQueue[i];
    }
    return header;
}

#define HV_WIRE_LAYOUT(type, member, offset)                                                       \
    static_assert(offsetof(type, member) == (offset), #type "." #member " is at " #offset)

// Version at 0 to 3, type at 4, name at 5 to 16 and pad at 17 to 19 make 20 bytes with no hidden
// padding.
static_assert(sizeof(ServerMessageHeader) == 20);
HV_WIRE_LAYOUT(ServerMessageHeader, type, 4);
HV_WIRE_LAYOUT(ServerMessageHeader, replyQueue, 5);
HV_WIRE_LAYOUT(ServerMessageHeader, pad, 17);

static_assert(sizeof(UuidServerMessage) == 36);
HV_WIRE_LAYOUT(UuidServerMessage, uid, 20);

static_assert(sizeof(DownloadPropertyEntry) == 112);
HV_WIRE_LAYOUT(DownloadPropertyEntry, value, 32);
// A 20-byte header, a 16-byte UUID, two 512-byte addresses and two sets of ten 112-byte entries:
// 20 + 16 + 1024 + 2240 = 3300.
static_assert(sizeof(DownloadPackageServerMessage) == 3300);
HV_WIRE_LAYOUT(DownloadPackageServerMessage, packageUid, 20);
HV_WIRE_LAYOUT(DownloadPackageServerMessage, serverAddress, 36);
HV_WIRE_LAYOUT(DownloadPackageServerMessage, deltaServerAddress, 548);
HV_WIRE_LAYOUT(DownloadPackageServerMessage, serverProperties, 1060);
HV_WIRE_LAYOUT(DownloadPackageServerMessage, deltaServerProperties, 2180);

// The sixteen bytes before packageUid shift every later member by 16 against the current layout,
// making the record 3316 bytes.
static_assert(sizeof(DownloadPackageServerMessageV1) == 3316);
HV_WIRE_LAYOUT(DownloadPackageServerMessageV1, unused, 20);
HV_WIRE_LAYOUT(DownloadPackageServerMessageV1, packageUid, 36);
HV_WIRE_LAYOUT(DownloadPackageServerMessageV1, serverAddress, 52);
HV_WIRE_LAYOUT(DownloadPackageServerMessageV1, deltaServerAddress, 564);
HV_WIRE_LAYOUT(DownloadPackageServerMessageV1, serverProperties, 1076);
HV_WIRE_LAYOUT(DownloadPackageServerMessageV1, deltaServerProperties, 2196);

static_assert(sizeof(UploadPropertyEntry) == 800);
HV_WIRE_LAYOUT(UploadPropertyEntry, value, 32);
// 20 + 16 + 1536 (folder) + 512 (address) + 16 (notification UUID) + 8000 (entries) = 10100 bytes,
// which the last check keeps within the 10240-byte queue message.
static_assert(sizeof(UploadPackageServerMessage) == 10100);
HV_WIRE_LAYOUT(UploadPackageServerMessage, packageUid, 20);
HV_WIRE_LAYOUT(UploadPackageServerMessage, packageFolder, 36);
HV_WIRE_LAYOUT(UploadPackageServerMessage, serverAddress, 1572);
HV_WIRE_LAYOUT(UploadPackageServerMessage, notificationUid, 2084);
HV_WIRE_LAYOUT(UploadPackageServerMessage, serverProperties, 2100);

static_assert(std::is_trivially_copyable_v<UploadPackageServerMessage> &&
              std::is_standard_layout_v<UploadPackageServerMessage>);
static_assert(std::is_trivially_copyable_v<DownloadPackageServerMessageV1> &&
              std::is_standard_layout_v<DownloadPackageServerMessageV1>);
static_assert(sizeof(UploadPackageServerMessage) <= kServerQueueMessageSize);

} // namespace DAZodOravazore
