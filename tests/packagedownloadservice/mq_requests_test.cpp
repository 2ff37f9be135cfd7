// Requests as the listener receives them: size checks, hostile input, decoding of fields.
#include <fstream>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/string_generator.hpp>

#include "tests/packagedownloadservice/mq_server_fixture.h"

using namespace DAZodOravazore;
using Type = ServerMessageType;

namespace {

// A fixed non-nil UUID written into requests so that the executive's recorded calls can be matched
// against it.
const boost::uuids::uuid kUid =
    boost::uuids::string_generator()("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

// Copies the UTF-16 units of `text` into `bytes` at `offset`, two bytes each, with no terminator
// and no bounds check; the caller keeps the text inside the field.
void PutText(Bytes& bytes, std::size_t offset, const std::u16string& text)
{
    // A character outside the basic plane, such as the map symbol used below, is a surrogate pair,
    // so size() is 2 and four bytes are written.
    std::memcpy(bytes.data() + offset, text.data(), text.size() * 2);
}

} // namespace

// Each request type is sent at its exact size and at sizes around it: an accepted size gives one
// trace line, a rejected one gives one size error.
TEST_F(MqServerTest, EveryRequestTypeIsCheckedForItsSize)
{
    struct Case
    {
        Type type;
        std::size_t size;
        // Used to build the expected "Invalid message size for ... message" error.
        const char* sizeName; // nullptr: any size is accepted
        // Text of the Trace line the listener writes when it handles the request.
        const char* trace;
    };
    // A size of 20 is a header-only request; 36 is the header plus the 16-byte UUID that the other
    // tests write at offset 20.
    const Case cases[] = {
        {Type::QueryPackage, 36, "QueryPackageStatus", "QueryPackage"},
        {Type::DownloadPackage, 3300, "DownloadPackage", "DownloadPackage"},
        {Type::PauseDownload, 36, "PauseDownloadServerMessage", "PauseDownload"},
        {Type::ResumeDownload, 36, "ResumeDownloadServerMessage", "ResumeDownload"},
        {Type::CancelDownload, 36, "CancelDownloadServerMessage", "CancelDownload"},
        {Type::RefreshPackageDirectory, 20, nullptr, "RefreshPackageDirectory"},
        {Type::QueryServerStats, 20, "QueryServerStats", "QueryServerStats"},
        {Type::QueryServerVersion, 20, "QueryVersion", "QueryServerVersion"},
        {Type::SubscribeToDownloads, 20, "(Un)subscribe", "SubscribeToDownloads ON"},
        {Type::UnsubscribeFromDownloads, 20, "(Un)subscribe", "SubscribeToDownloads OFF"},
        {Type::PauseDownloading, 20, "pause/resume downloading", "PauseDownloading ON"},
        {Type::ResumeDownloading, 20, "pause/resume downloading", "PauseDownloading OFF"},
        {Type::QueryServerConfigurationFilePath, 20, "QueryConfigurationFilePath",
         "QueryServerConfigurationFilePath"},
        {Type::ReloadConfigurationFile, 20, "ReloadConfiguration", "ReloadConfigurationFile"},
        {Type::UploadPackage, 10100, "UploadPackage", "UploadPackage"},
        {Type::PauseUploading, 20, "pause/resume uploading", "PauseUploading ON"},
        {Type::ResumeUploading, 20, "pause/resume uploading", "PauseUploading OFF"},
        {Type::PauseUpload, 36, "PauseUpload", "PauseUpload"},
        {Type::ResumeUpload, 36, "ResumeUpload", "ResumeUpload"},
        {Type::CancelUpload, 36, "CancelUpload", "CancelUpload"},
    };
    // One client serves every case. Each send is followed by a round trip, so one size's log lines
    // are complete before the log is cleared for the next.
    TestClient client("HV_00000101");
    for (const Case& c : cases) {
        std::vector<std::pair<std::size_t, bool>> sizes;
        if (c.sizeName) {
            // For QueryPackage, 36 is accepted, while 35, 37 and 19 (one byte short of the 20-byte
            // header) each log one size error.
            sizes = {{c.size, true}, {c.size - 1, false}, {c.size + 1, false}, {20 - 1, false}};
        } else {
            // A refresh has no size check: 20, 5 and 10240 bytes are all handled.
            sizes = {{c.size, true}, {5, true}, {10240, true}};
        }
        // DownloadPackage also accepts 3316 bytes, the earlier layout that
        // DownloadRequestFieldsAndTheEarlierLayoutAgree builds; one byte either side is still
        // rejected.
        if (c.type == Type::DownloadPackage) {
            sizes.push_back({3316, true});
            sizes.push_back({3315, false});
            sizes.push_back({3317, false});
        }
        for (const auto& [size, accepted] : sizes) {
            // Clearing the log here limits the counts below to this one request and its round
            // trip.
            log.log().Clear();
            client.Send(client.Request(c.type, size));
            ASSERT_TRUE(client.RoundTrip()) << c.trace << " " << size;
            if (c.type == Type::QueryServerVersion && accepted) {
                // The round trip ended at the first of two version answers: wait for the other.
                ASSERT_TRUE(client.Receive()) << size;
            }
            // Replies left over from this size are discarded so the next iteration's round trip
            // does not read them.
            client.DrainTypes();
            client.TakeOther();
            // The round trip's own version request traces once.
            const std::size_t own = c.type == Type::QueryServerVersion ? 1 : 0;
            // With no sizeName this becomes "Invalid message size for  message", which is expected
            // zero times because every refresh size is accepted.
            const std::string error = std::string("Invalid message size for ") +
                                      (c.sizeName ? c.sizeName : "") + " message";
            // An accepted QueryServerVersion traces twice: once for the request and once for the
            // round trip's own.
            EXPECT_EQ(Count(c.trace, LogLevel::Trace), (accepted ? 1 : 0) + own)
                << c.trace << " " << size;
            EXPECT_EQ(Count(error, LogLevel::Error), accepted ? 0u : 1u) << c.trace << " " << size;
        }
    }
}

// Messages too short to hold the type must not be read from bytes left over from the message
// before them.
TEST_F(MqServerTest, ShortMessagesAreNotJudgedOnEarlierBytes)
{
    TestClient client("HV_00000102");
    // Sizes 0 to 4 follow a full 36-byte cancel request. If stale buffer bytes were used, each
    // short message would count as one more cancel.
    for (std::size_t size = 0; size <= 4; ++size) {
        // A full cancel request first leaves its header in the listener's buffer.
        client.Send(client.UuidRequest(Type::CancelDownload, kUid));
        const Bytes full = client.Request(Type::CancelDownload, 36);
        client.Send(Bytes(full.begin(), full.begin() + size));
    }
    ASSERT_TRUE(client.RoundTrip());
    // The empty message has version 0 and is dropped; the others carry version 2.
    EXPECT_EQ(Count("Unknown server message!", LogLevel::Error), 4u);
    // Only the five full cancel requests trace; none of the short ones do.
    EXPECT_EQ(Count("CancelDownload", LogLevel::Trace), 5u);
    EXPECT_FALSE(log->Contains("Invalid message size"));

    // Five bytes carry the type: a refresh is accepted at any size, others are too short.
    log.log().Clear();
    // Five bytes reach the type byte at offset 4, so the type is known and its size rule applies.
    client.Send(client.Request(Type::RefreshPackageDirectory, 5));
    client.Send(client.Request(Type::QueryPackage, 5));
    ASSERT_TRUE(client.RoundTrip());
    EXPECT_EQ(Count("RefreshPackageDirectory", LogLevel::Trace), 1u);
    EXPECT_EQ(Count("Invalid message size for QueryPackageStatus message", LogLevel::Error), 1u);
}

TEST_F(MqServerTest, VersionsOutsideOneToTwoAreDroppedSilently)
{
    TestClient client("HV_00000103");
    // These cover the signed extremes along with 0, -1 and large values. None of them produces a
    // trace or an "Unknown" error.
    for (const std::int32_t version : {3, 0x7fffffff, 1000, -1, 0, -0x7fffffff - 1}) {
        client.Send(client.Request(Type::ReloadConfigurationFile, 20, version));
    }
    for (const std::int32_t version : {1, 2}) {
        client.Send(client.Request(Type::ReloadConfigurationFile, 20, version));
    }
    ASSERT_TRUE(client.RoundTrip());
    EXPECT_EQ(Count("ReloadConfigurationFile", LogLevel::Trace), 2u);
    EXPECT_FALSE(log->Contains("Unknown server message!"));

    log.log().Clear();
    // Overwriting the type byte at offset 4 with each of these values yields one "Unknown server
    // message!" error per request.
    for (const std::uint8_t type : {0, 22, 255}) {
        Bytes bytes = client.Request(Type::QueryPackage, 20);
        bytes[4] = type;
        client.Send(bytes);
    }
    ASSERT_TRUE(client.RoundTrip());
    EXPECT_EQ(Count("Unknown server message!", LogLevel::Error), 3u);
}

// Reply queue names that point at unusable files, links, other folders or bad text must not hang
// the listener or create files.
TEST_F(MqServerTest, HostileReplyQueuesNeitherHangNorEscapeTheFolder)
{
    TestClient good("HV_00000104");
    const std::uint64_t size = hv::platform::QueueFileSize(25, 20480);
    std::ofstream(folder.File("HV_00000201").string()); // empty
    // The file is as large as a real queue file but all zero, so it holds no usable header.
    std::ofstream(folder.File("HV_00000202").string(), std::ios::binary) << std::string(size, '\0');
    // A link to the good client's own queue; replies must not reach that queue through it.
    boost::filesystem::create_symlink(folder.File("HV_00000104"), folder.File("HV_00000203"));
    // This path must still be absent at the end, showing that no name escaped the folder.
    const boost::filesystem::path outside = folder.Path().parent_path() / "HV_00000204";

    struct Case
    {
        std::string name;
        std::size_t errors; // error lines expected
    };
    const Case cases[] = {
        {"HV_00000201", 1}, // empty file
        {"HV_00000202", 1}, // zero-filled file
        {"HV_00000203", 1}, // symlink
        {"HV_00000299", 1}, // no such queue
        {"../HV_000002", 1}, {"HV_0000020", 1}, {"HV_0000020x", 1}, {"", 1},
    };
    for (const Case& c : cases) {
        log.log().Clear();
        for (const Type type : {Type::QueryServerVersion, Type::QueryServerStats,
                                Type::QueryServerConfigurationFilePath}) {
            Bytes bytes = good.Request(type, 20);
            // The 12-byte name field at offset 5 is zeroed and gets at most 11 bytes, so it always
            // ends in zero. "../HV_000002" has 12 characters, so only its first 11 reach the
            // field.
            std::memset(bytes.data() + 5, 0, 12);
            std::memcpy(bytes.data() + 5, c.name.data(), std::min<std::size_t>(c.name.size(), 11));
            // The request goes straight to the server queue, so its reply goes to whatever queue
            // the name field names.
            TestClient::SendToServer(bytes);
        }
        // The round trip proves the listener still runs. An empty TakeOther shows that nothing
        // meant for the hostile names reached the good client.
        ASSERT_TRUE(good.RoundTrip()) << c.name;
        EXPECT_TRUE(good.TakeOther().empty()) << c.name;
        // An invalid name is an error of the request; a queue that cannot be used removes
        // its client with a warning.
        std::size_t errors = 0;
        std::string lines;
        for (const CapturedLine& line : log->Lines()) {
            if (line.level == LogLevel::Error || line.level == LogLevel::Warn) {
                ++errors;
                lines += line.text + "\n";
            }
        }
        // Three requests per case, each expected to log exactly one error or warning.
        EXPECT_EQ(errors, 3 * c.errors) << c.name << "\n" << lines;
    }
    EXPECT_FALSE(boost::filesystem::exists(outside));
    // The empty queue file was neither written nor grown.
    EXPECT_EQ(boost::filesystem::file_size(folder.File("HV_00000201")), 0u);

    // Requests that would subscribe an invalid name subscribe nobody and reach no executive.
    executive.ClearCalls();
    Bytes query = good.UuidRequest(Type::QueryPackage, kUid);
    std::memcpy(query.data() + 5, "../x\0\0\0\0\0\0\0\0", 12);
    TestClient::SendToServer(query);
    ASSERT_TRUE(good.RoundTrip());
    // Only the round trip's GetVersion arrives; the query with the bad name never reaches the
    // executive.
    EXPECT_EQ(executive.CallNames(), std::vector<std::string>{"GetVersion"});
    EXPECT_EQ(Count("Invalid reply queue name in QueryPackageStatus message", LogLevel::Error), 1u);
}

// A throwing executive call is logged as "Exception! " plus its message, and the round trip that
// follows shows the listener kept going.
TEST_F(MqServerTest, AnExceptionInOneRequestDoesNotEndTheListener)
{
    executive.SetOnCall([](const FakeExecutive::Call& call) {
        if (call.what == "RefreshPackageDirectory") {
            throw std::runtime_error("map folder gone");
        }
    });
    TestClient client("HV_00000105");
    client.Send(client.Request(Type::RefreshPackageDirectory, 20));
    ASSERT_TRUE(client.RoundTrip());
    EXPECT_EQ(Count("Exception! map folder gone", LogLevel::Error), 1u);
}

TEST_F(MqServerTest, DownloadRequestFieldsAndTheEarlierLayoutAgree)
{
    TestClient client("HV_00000106");
    Bytes current = client.Request(Type::DownloadPackage, 3300);
    std::memcpy(current.data() + 20, kUid.data, 16);
    PutText(current, 36, u"https://maps.example/\U0001F5FA");
    // Properties: an empty key is skipped, a later key replaces an earlier one.
    PutText(current, 1060, u"username");
    PutText(current, 1060 + 32, u"first");
    PutText(current, 1060 + 112 + 32, u"no key");
    PutText(current, 1060 + 2 * 112, u"username");
    PutText(current, 1060 + 2 * 112 + 32, u"second");
    PutText(current, 1060 + 9 * 112, u"SSL");
    // This 40-unit value fills the 80 bytes left in the entry with no terminator, yet it decodes
    // whole, as the expected map shows.
    PutText(current, 1060 + 9 * 112 + 32, std::u16string(40, u'v')); // no terminator
    // No delta address: its properties are ignored.
    PutText(current, 2180, u"password");
    PutText(current, 2180 + 32, u"secret");

    // The earlier layout carries 16 extra bytes at offset 20, filled here with 0x5A, and the
    // current layout's bytes from offset 20 follow at 36.
    Bytes old = client.Request(Type::DownloadPackage, 3316);
    std::memset(old.data() + 20, 0x5A, 16);
    std::memcpy(old.data() + 36, current.data() + 20, 3300 - 20);

    client.Send(current);
    client.Send(old);
    ASSERT_TRUE(client.RoundTrip());
    const auto calls = executive.Calls();
    // Two downloads plus the round trip's GetVersion.
    ASSERT_EQ(calls.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(calls[i].what, "DownloadPackage");
        EXPECT_EQ(calls[i].uid, kUid);
        EXPECT_EQ(calls[i].server.m_Address, L"https://maps.example/\U0001F5FA");
        const std::map<std::wstring, std::wstring> expected = {{L"username", L"second"},
                                                               {L"SSL", std::wstring(40, L'v')}};
        EXPECT_EQ(calls[i].server.m_Properties, expected);
        EXPECT_TRUE(calls[i].deltaServer.m_Address.empty());
        EXPECT_TRUE(calls[i].deltaServer.m_Properties.empty());
    }
}

TEST_F(MqServerTest, UploadRequestFields)
{
    TestClient client("HV_00000107");
    const auto notification =
        boost::uuids::string_generator()("11111111-2222-3333-4444-555555555555");
    Bytes bytes = client.Request(Type::UploadPackage, 10100);
    std::memcpy(bytes.data() + 20, kUid.data, 16);
    PutText(bytes, 36, u"/srv/maps/\u00e9t\u00e9");
    PutText(bytes, 1572, u"ftp://upload.example/");
    std::memcpy(bytes.data() + 2084, notification.data, 16);
    PutText(bytes, 2100 + 800, u"password");
    // A 383-unit value must come back whole in the property map.
    PutText(bytes, 2100 + 800 + 32, std::u16string(383, u'p'));
    client.Send(bytes);
    // Each of these sends a UUID request naming the notification UUID. Together with the upload
    // and the round trip's call, that makes 8 executive calls.
    for (const Type type : {Type::PauseUpload, Type::ResumeUpload, Type::CancelUpload,
                            Type::PauseDownload, Type::ResumeDownload, Type::QueryPackage}) {
        client.Send(client.UuidRequest(type, notification));
    }
    ASSERT_TRUE(client.RoundTrip());
    const auto calls = executive.Calls();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0].what, "UploadPackage");
    EXPECT_EQ(calls[0].uid, kUid);
    EXPECT_EQ(calls[0].secondUid, notification);
    EXPECT_EQ(calls[0].folder, L"/srv/maps/\u00e9t\u00e9");
    EXPECT_EQ(calls[0].server.m_Address, L"ftp://upload.example/");
    EXPECT_EQ(calls[0].server.m_Properties.at(L"password"), std::wstring(383, L'p'));
    const std::vector<std::string> names = {"PauseUpload",   "ResumeUpload",   "CancelUpload",
                                            "PauseDownload", "ResumeDownload", "QueryPackage"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(calls[i + 1].what, names[i]);
        EXPECT_EQ(calls[i + 1].uid, notification);
    }
}
