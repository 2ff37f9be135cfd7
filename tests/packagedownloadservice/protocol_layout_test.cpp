// Byte layout of every protocol record against the offsets and widths of the protocol's own
// tables: each field is filled with 0xFF through the record and must cover exactly the bytes
// the table gives, every other byte staying zero.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "packagedownloadservice/protocol/protocol.h"

using namespace DAZodOravazore;

namespace {

// One row of a layout table: the name printed when a byte is wrong, the byte offset from the start
// of the record, and how many bytes the field takes.
struct FieldCase
{
    std::string field;
    std::size_t offset;
    std::size_t width;
};

// Checks one record type against a table: for each row it starts from a value-initialized record,
// runs the filler with the same index, copies the object's bytes out, and requires 0xFF exactly on
// the bytes from offset up to offset plus width and 0x00 on every other byte. A field that is too
// wide, too narrow, shifted or overlapping its neighbour shows up as a wrong byte.
template <typename Record>
void CheckLayout(std::size_t size, const std::vector<FieldCase>& fields,
                 const std::vector<std::function<void(Record&)>>& fillers)
{
    // The size is checked first, and ASSERT leaves the helper on failure, so the byte loop never
    // runs against a record whose total size already differs from the table.
    ASSERT_EQ(sizeof(Record), size);
    // Rows and fillers are paired only by position, so the two lists must have the same length and
    // the same order.
    ASSERT_EQ(fields.size(), fillers.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // A new record for each row, so the 0xFF written for one field cannot show up while the
        // next field is checked.
        Record record{};
        fillers[i](record);
        // The bytes are read as unsigned char so a filled byte compares as 255, equal to the int
        // 0xFF; with a signed char it would read as -1.
        unsigned char image[sizeof(Record)];
        std::memcpy(image, &record, sizeof(Record));
        for (std::size_t b = 0; b < sizeof(Record); ++b) {
            // The range is half-open: "type" with offset 4 and width 1 covers byte 4 only.
            const bool inside = b >= fields[i].offset && b < fields[i].offset + fields[i].width;
            // The failure message names the field and the byte, which is enough to tell a shifted
            // field from a wrong width.
            ASSERT_EQ(image[b], inside ? 0xFF : 0x00) << fields[i].field << " byte " << b;
        }
    }
}

#define FILL(member) [](auto& r) { std::memset(&r.member, 0xFF, sizeof(r.member)); }

} // namespace

// A request header takes 20 bytes: version 4 + type 1 + reply queue 12 + pad 3. The uuid follows
// at 20, so the record takes 36 bytes.
TEST(ProtocolLayout, RequestHeaderAndUuidRequest)
{
    // The header's subfields are filled one by one here; later tests fill the whole header as a
    // single 20-byte block.
    CheckLayout<UuidServerMessage>(36,
                                   {{"version", 0, 4},
                                    {"type", 4, 1},
                                    {"reply queue", 5, 12},
                                    {"pad", 17, 3},
                                    {"uuid", 20, 16}},
                                   {FILL(header.version), FILL(header.type),
                                    FILL(header.replyQueue), FILL(header.pad), FILL(uid)});
}

// Each property entry takes 112 bytes, a 32-byte key and then an 80-byte value, and ten of them
// give 1120. The third key sits at 1060 + 2 * 112 = 1284. The last delta value starts at 2180 + 9
// * 112 + 32 = 3220 and ends at 3300, the record's size.
TEST(ProtocolLayout, DownloadRequest)
{
    CheckLayout<DownloadPackageServerMessage>(
        3300,
        {{"header", 0, 20},
         {"uuid", 20, 16},
         {"address", 36, 512},
         {"delta address", 548, 512},
         {"properties", 1060, 1120},
         {"delta properties", 2180, 1120},
         {"third key", 1060 + 2 * 112, 32},
         {"third value", 1060 + 2 * 112 + 32, 80},
         {"last delta value", 2180 + 9 * 112 + 32, 80}},
        {FILL(header), FILL(packageUid), FILL(serverAddress), FILL(deltaServerAddress),
         FILL(serverProperties), FILL(deltaServerProperties), FILL(serverProperties[2].key),
         FILL(serverProperties[2].value), FILL(deltaServerProperties[9].value)});
}

// The same fields as the plain download request, with 16 unused bytes after the header, so every
// later offset and the total (3300 + 16 = 3316) move by 16.
TEST(ProtocolLayout, DownloadRequestV1)
{
    CheckLayout<DownloadPackageServerMessageV1>(
        3316,
        {{"header", 0, 20},
         {"unused", 20, 16},
         {"uuid", 36, 16},
         {"address", 52, 512},
         {"delta address", 564, 512},
         {"properties", 1076, 1120},
         {"delta properties", 2196, 1120}},
        {FILL(header), FILL(unused), FILL(packageUid), FILL(serverAddress),
         FILL(deltaServerAddress), FILL(serverProperties), FILL(deltaServerProperties)});
}

// Upload properties use 800-byte entries, a 32-byte key and then a 768-byte value. The second key
// is at 2100 + 800 = 2900, and ten entries fill 8000 bytes, ending at 10100.
TEST(ProtocolLayout, UploadRequest)
{
    CheckLayout<UploadPackageServerMessage>(10100,
                                            {{"header", 0, 20},
                                             {"uuid", 20, 16},
                                             {"folder", 36, 1536},
                                             {"address", 1572, 512},
                                             {"notification uuid", 2084, 16},
                                             {"properties", 2100, 8000},
                                             {"second key", 2100 + 800, 32},
                                             {"second value", 2100 + 800 + 32, 768}},
                                            {FILL(header), FILL(packageUid), FILL(packageFolder),
                                             FILL(serverAddress), FILL(notificationUid),
                                             FILL(serverProperties), FILL(serverProperties[1].key),
                                             FILL(serverProperties[1].value)});
}

// A reply header takes 8 bytes: version 4, type 1 and 3 bytes of pad. The base and delta blocks
// share one layout of 9768 bytes, so base-relative offsets are written as 16 + n and delta ones as
// 9784 + n. For example, the delta description ends at 9784 + 9256 + 512 = 19552. The 8192 bytes
// of servers hold four entries of 2048, and the 6 pad bytes after the count and servers bring the
// size to the 8-byte boundary at 16 + 8216.
TEST(ProtocolLayout, QueryReply)
{
    CheckLayout<QueryPackageClientMessage>(19552,
                                           {{"version", 0, 4},
                                            {"type", 4, 1},
                                            {"header pad", 5, 3},
                                            {"found", 8, 1},
                                            {"isDelta", 9, 1},
                                            {"baseAlreadyPresent", 10, 1},
                                            {"deltaAlreadyPresent", 11, 1},
                                            {"pad", 12, 4},
                                            {"base found", 16, 1},
                                            {"base uuid", 17, 16},
                                            {"base count", 33, 1},
                                            {"base servers", 34, 8192},
                                            {"base second server", 34 + 2048, 2048},
                                            {"base pad", 16 + 8210, 6},
                                            {"base size", 16 + 8216, 8},
                                            {"base archive", 16 + 8224, 8},
                                            {"base name", 16 + 8232, 512},
                                            {"base author", 16 + 8744, 512},
                                            {"base description", 16 + 9256, 512},
                                            {"delta found", 9784, 1},
                                            {"delta uuid", 9785, 16},
                                            {"delta count", 9801, 1},
                                            {"delta size", 9784 + 8216, 8},
                                            {"delta description", 9784 + 9256, 512}},
                                           {FILL(header.version),
                                            FILL(header.type),
                                            FILL(header.pad),
                                            FILL(found),
                                            FILL(isDelta),
                                            FILL(baseAlreadyPresent),
                                            FILL(deltaAlreadyPresent),
                                            FILL(pad),
                                            FILL(base.found),
                                            FILL(base.uid),
                                            FILL(base.serverCount),
                                            FILL(base.servers),
                                            FILL(base.servers[1]),
                                            FILL(base.pad),
                                            FILL(base.size),
                                            FILL(base.downloadSize),
                                            FILL(base.name),
                                            FILL(base.author),
                                            FILL(base.description),
                                            FILL(delta.found),
                                            FILL(delta.uid),
                                            FILL(delta.serverCount),
                                            FILL(delta.size),
                                            FILL(delta.description)});
}

// A progress reply: header 8, uuid 16, state and percent 4 each, then an 8-byte value at 32, a
// 512-byte name at 40 and an 8-byte size at 552, giving 560.
TEST(ProtocolLayout, ProgressAndFinishedReplies)
{
    CheckLayout<ProgressClientMessage>(560,
                                       {{"header", 0, 8},
                                        {"uuid", 8, 16},
                                        {"state", 24, 4},
                                        {"percent", 28, 4},
                                        {"value", 32, 8},
                                        {"name", 40, 512},
                                        {"size", 552, 8}},
                                       {FILL(header), FILL(uid), FILL(state), FILL(percent),
                                        FILL(progressValue), FILL(name), FILL(size)});
    // A finished reply is just header, uuid and a 4-byte result: 8 + 16 + 4 = 28.
    CheckLayout<FinishedClientMessage>(28, {{"header", 0, 8}, {"uuid", 8, 16}, {"result", 24, 4}},
                                       {FILL(header), FILL(uid), FILL(result)});
}

// Reply records that answer a single request: each holds the 8-byte reply header followed by its
// payload. The stop reply has no payload, and the statistics are four 8-byte counters and then two
// 4-byte counts.
TEST(ProtocolLayout, AnswerReplies)
{
    CheckLayout<ServerVersionClientMessage>(168, {{"header", 0, 8}, {"version", 8, 160}},
                                            {FILL(header), FILL(version)});
    CheckLayout<ServerConfigurationClientMessage>(1032, {{"header", 0, 8}, {"path", 8, 1024}},
                                                  {FILL(header), FILL(path)});
    CheckLayout<StopReceiverClientMessage>(8, {{"header", 0, 8}}, {FILL(header)});
    CheckLayout<ServerStatsClientMessage>(
        48,
        {{"header", 0, 8},
         {"downloaded bytes", 8, 8},
         {"downloaded packages", 16, 8},
         {"uploaded bytes", 24, 8},
         {"uploaded packages", 32, 8},
         {"running uploads", 40, 4},
         {"running downloads", 44, 4}},
        {FILL(header), FILL(downloadedBytes), FILL(downloadedPackages), FILL(uploadedBytes),
         FILL(uploadedPackages), FILL(runningUploads), FILL(runningDownloads)});
}

// Checks the values the header builders write, not just their positions: the version as a
// little-endian 32-bit 2, the type byte, and the queue name copied into the 12-byte field.
TEST(ProtocolLayout, HeadersCarryVersionTypeAndNameLittleEndian)
{
    const ServerMessageHeader request =
        MakeServerMessageHeader(ServerMessageType::ReloadConfigurationFile, "HV_00004242");
    // Bytes 5 to 15 hold the 11 name characters; byte 16 is the unused twelfth byte of the name
    // field, and bytes 17 to 19 are the pad, all zero.
    const unsigned char expectedRequest[20] = {2,   0,   0,   0,   15,  'H', 'V', '_', '0', '0',
                                               '0', '0', '4', '2', '4', '2', 0,   0,   0,   0};
    EXPECT_EQ(std::memcmp(&request, expectedRequest, 20), 0);

    // A reply header carries no name, so after the version and the type byte (9 here) its 3 pad
    // bytes stay zero.
    const ClientMessageHeader reply = MakeClientMessageHeader(ClientMessageType::UploadProgress);
    const unsigned char expectedReply[8] = {2, 0, 0, 0, 9, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&reply, expectedReply, 8), 0);
}
