// The bytes of every request on the service's queue, the guard on the connection, and the
// errors of a request.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "tests/client/client_test_support.h"
#include "tests/packagedownloadservice/mq_testfolder.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/futex_wait.h"

using namespace clienttest;

namespace {

// Written as 32 hex digits without dashes, while kOtherUid uses the dashed form; string_generator
// accepts both, and the two values differ, so a request that sent the wrong UUID would show up in
// the byte comparison.
const boost::uuids::uuid kUid =
    boost::uuids::string_generator()("0123456789abcdef0011223344556677");
const boost::uuids::uuid kOtherUid =
    boost::uuids::string_generator()("fedcba98-7654-3210-ffee-ddccbbaa9988");

// A run of bytes that a request must carry at a given offset from the start of the record.
struct Region
{
    // Counted from byte 0 of the record, header included, so payload fields start at 20 or later.
    std::size_t offset;
    Bytes bytes;
};

// The 16 bytes in the uuid's own storage order, which is the order the tests expect them on the
// wire.
Bytes UuidBytes(const boost::uuids::uuid& uid)
{
    return Bytes(uid.begin(), uid.end());
}

// Encodes UTF-16 code units little-endian, low byte first; for example u'a' (0x0061) becomes 0x61,
// 0x00. A character outside the BMP is already two units in a u16string, so it yields four bytes.
// No terminator is appended, because the expected record around it is zero-filled.
Bytes Utf16(const std::u16string& text)
{
    Bytes bytes;
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return bytes;
}

// The whole expected record: header, payload regions, zeros everywhere else.
Bytes Expected(std::uint8_t type, std::size_t size, const std::vector<Region>& payload)
{
    // Start from all zeros so that any field the client leaves empty, and the terminator after
    // each text, must be zero in the real request too.
    Bytes bytes(size, 0);
    bytes[0] = 2;
    // The message type sits at byte 4 of the header.
    bytes[4] = type;
    // The header carries the client's own reply queue name from byte 5 on, without a terminator;
    // the zeros around it come from the fill at the start.
    const std::string queue = ReplyQueueName();
    std::copy(queue.begin(), queue.end(), bytes.begin() + 5);
    // Regions are copied last and overwrite the zeros; the order among regions does not matter as
    // long as they do not overlap.
    for (const Region& region : payload) {
        std::copy(region.bytes.begin(), region.bytes.end(), bytes.begin() + region.offset);
    }
    return bytes;
}

// Every test starts with a connected client whose version query has already been taken off the
// service's queue, so the next Next() returns the test's own request.
class ClientRequests : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // m_Client is declared last, so it is destroyed first, before the events, the service
        // queue and the folder it uses.
        m_Client = m_Events.MakeClient();
        m_Client->Connect();
        const auto version = m_Service.Next();
        ASSERT_TRUE(version);
        // Connect's version query is the same header-only type-8 record of 20 bytes that
        // QueryServerVersion sends.
        EXPECT_EQ(*version, Expected(8, 20, {}));
    }

    ScopedIPCFolder m_Folder;
    ServiceQueue m_Service;
    ClientEvents m_Events;
    std::unique_ptr<CPackageDownloadClient> m_Client;
};

// Gives a server description with twelve properties whose values are "v-" plus the key, so each
// value can be predicted from its key.
RemoteServerInformation TwelveProperties(const std::string& url)
{
    RemoteServerInformation server;
    server.m_Url = url;
    // The keys are listed out of order on purpose: the expected requests show them sorted by byte
    // value, with capitals before lower case, and only the first ten of that order sent.
    for (const char* key : {"x7", "username", "x6", "password", "SSL", "VerifyPeer",
                            "CertificatePath", "x1", "x2", "x3", "x4", "x5"}) {
        server.SetProperty(key, std::string("v-") + key);
    }
    return server;
}

} // namespace

TEST_F(ClientRequests, EveryRequestHasItsTypeSizeAndPayload)
{
    // Key order: capitals first; "x6" and "x7" (11th and 12th) are not sent.
    const char* const sentKeys[] = {"CertificatePath",
                                    "SSL",
                                    "VerifyPeer",
                                    "password",
                                    "username",
                                    "x1",
                                    "x2",
                                    "x3",
                                    "x4",
                                    "x5"};
    // The URL holds a character outside the BMP, so its UTF-16 form has a surrogate pair; it
    // starts at 36, right after the 16-byte UUID at 20.
    std::vector<Region> downloadServer = {{20, UuidBytes(kUid)},
                                          {36, Utf16(u"http://\U0001F5FA.example/maps")}};
    // With no server address, the delta URL still starts at 548, which is 36 plus the 512-byte
    // (256-unit) field of the server URL; that field stays zero.
    std::vector<Region> downloadDelta = {{20, UuidBytes(kUid)}, {548, Utf16(u"ftp://delta")}};
    // Upload layout: the path at 36 takes 1536 bytes (768 units), the server URL at 1572 takes
    // 512, and the notification UUID lies at 2084 to 2100, followed by the properties.
    std::vector<Region> upload = {{20, UuidBytes(kUid)},
                                  {36, Utf16(u"/maps/\u00fcber pkg")},
                                  {1572, Utf16(u"ftp://up")},
                                  {2084, UuidBytes(kUid)}};
    // Download properties take 112-byte slots, a 32-byte key and an 80-byte value. Server
    // properties run from 1060 (548 + 512) and delta properties from 2180 (1060 + 10 × 112), which
    // ends at 3300, the record size. Upload slots are 800 bytes (32 + 768), running from 2100 to
    // 10100.
    for (std::size_t i = 0; i < 10; ++i) {
        const std::string key = sentKeys[i];
        // The keys are ASCII, so widening each char gives its UTF-16 unit.
        const std::u16string key16(key.begin(), key.end());
        const std::u16string value16 = u"v-" + key16;
        downloadServer.push_back({1060 + i * 112, Utf16(key16)});
        downloadServer.push_back({1060 + i * 112 + 32, Utf16(value16)});
        downloadDelta.push_back({2180 + i * 112, Utf16(key16)});
        downloadDelta.push_back({2180 + i * 112 + 32, Utf16(value16)});
        upload.push_back({2100 + i * 800, Utf16(key16)});
        upload.push_back({2100 + i * 800 + 32, Utf16(value16)});
    }

    using Call = std::function<void(CPackageDownloadClient&)>;
    // One row per request: how to call it, then the type byte, total size and payload the record
    // must have.
    const struct
    {
        const char* name;
        Call call;
        std::uint8_t type;
        std::size_t size;
        std::vector<Region> payload;
    } cases[] = {
        {"QueryPackage", [](auto& c) { c.QueryPackage(kUid); }, 1, 36, {{20, UuidBytes(kUid)}}},
        {"DownloadPackage server",
         [](auto& c) {
             // The same code point as in the expected region at 36, given here in UTF-8; the
             // client has to convert it to the surrogate pair expected there.
             c.DownloadPackage(kUid, TwelveProperties("http://\xf0\x9f\x97\xba.example/maps"),
                               boost::none);
         },
         2, 3300, downloadServer},
        {"DownloadPackage delta",
         [](auto& c) { c.DownloadPackage(kUid, boost::none, TwelveProperties("ftp://delta")); }, 2,
         3300, downloadDelta},
        {"DownloadPackage none",
         [](auto& c) { c.DownloadPackage(kUid, boost::none, boost::none); },
         2,
         3300,
         {{20, UuidBytes(kUid)}}},
        {"PauseDownload", [](auto& c) { c.PauseDownload(kUid); }, 3, 36, {{20, UuidBytes(kUid)}}},
        {"ResumeDownload", [](auto& c) { c.ResumeDownload(kUid); }, 4, 36, {{20, UuidBytes(kUid)}}},
        {"CancelDownload", [](auto& c) { c.CancelDownload(kUid); }, 5, 36, {{20, UuidBytes(kUid)}}},
        {"RefreshPackageDirectory", [](auto& c) { c.RefreshPackageDirectory(); }, 6, 20, {}},
        {"QueryServerStats", [](auto& c) { c.QueryServerStats(); }, 7, 20, {}},
        {"QueryServerVersion", [](auto& c) { c.QueryServerVersion(); }, 8, 20, {}},
        {"SubscribeToDownloads", [](auto& c) { c.SubscribeToDownloads(); }, 9, 20, {}},
        {"UnsubscribeFromDownloads", [](auto& c) { c.UnsubscribeFromDownloads(); }, 10, 20, {}},
        {"PauseDownloading", [](auto& c) { c.PauseDownloading(); }, 11, 20, {}},
        {"ResumeDownloading", [](auto& c) { c.ResumeDownloading(); }, 12, 20, {}},
        {"QueryServerConfigurationFilePath",
         [](auto& c) { c.QueryServerConfigurationFilePath(); },
         14,
         20,
         {}},
        {"ReloadConfigurationFile", [](auto& c) { c.ReloadConfigurationFile(); }, 15, 20, {}},
        {"UploadPackage",
         [](auto& c) {
             // A non-nil UID is returned unchanged and is sent twice, as the package UUID at 20
             // and as the notification UUID at 2084.
             EXPECT_EQ(c.UploadPackage(L"/maps/\u00fcber pkg", kUid, TwelveProperties("ftp://up")),
                       kUid);
         },
         16, 10100, upload},
        {"PauseUploading", [](auto& c) { c.PauseUploading(); }, 17, 20, {}},
        {"ResumeUploading", [](auto& c) { c.ResumeUploading(); }, 18, 20, {}},
        {"PauseUpload",
         [](auto& c) { c.PauseUpload(kOtherUid); },
         19,
         36,
         {{20, UuidBytes(kOtherUid)}}},
        {"ResumeUpload",
         [](auto& c) { c.ResumeUpload(kOtherUid); },
         20,
         36,
         {{20, UuidBytes(kOtherUid)}}},
        {"CancelUpload",
         [](auto& c) { c.CancelUpload(kOtherUid); },
         21,
         36,
         {{20, UuidBytes(kOtherUid)}}},
    };
    // Requests are taken back in call order, one per call, so a call that sent nothing or sent the
    // wrong record fails at its own row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.call(*m_Client);
        const auto request = m_Service.Next();
        ASSERT_TRUE(request);
        EXPECT_EQ(*request, Expected(c.type, c.size, c.payload));
    }
    // No call sent more than one message.
    EXPECT_EQ(m_Service.Pending(), 0u);
}

TEST_F(ClientRequests, LongTextsAreCutAtACodePointAndReported)
{
    // Captures the client's log so the cut-off warnings can be checked.
    ScopedCapturingLog capture;
    // 254 units and a surrogate pair: the pair does not fit into 255 units and is left out.
    const std::string url = std::string(254, 'a') + "\xf0\x9f\x97\xba";
    RemoteServerInformation server;
    server.m_Url = url;
    server.SetProperty("averyveryverylongkey", std::string(50, 'v'));
    // Each text field keeps one unit for a terminator. The 20-character key is cut to 15 units (32
    // bytes = 16 units), and the 50-character value to 39 (80 bytes = 40). The URL's 254 units
    // plus a 2-unit pair would need 256 of the 255 units, so the whole pair is dropped rather than
    // half of it.
    m_Client->DownloadPackage(kUid, server, boost::none);

    const auto request = m_Service.Next();
    ASSERT_TRUE(request);
    const Bytes expected = Expected(2, 3300,
                                    {{20, UuidBytes(kUid)},
                                     {36, Utf16(std::u16string(254, u'a'))},
                                     {1060, Utf16(u"averyveryverylo")},
                                     {1060 + 32, Utf16(std::u16string(39, u'v'))}});
    EXPECT_EQ(*request, expected);
    // The warning names the field that was cut; each of the three cut fields is reported.
    EXPECT_TRUE(capture->Contains("'server address'", "CPackageDownloadClient"));
    EXPECT_TRUE(capture->Contains("'property key'"));
    EXPECT_TRUE(capture->Contains("'property value'"));
    EXPECT_EQ(capture->Matching("Text too long").at(0).level, LogLevel::Warn);

    // A text that just fits is not reported.
    capture.log().Clear();
    // Exactly 255 units, the most the URL field takes besides its terminator.
    server.m_Url = std::string(255, 'b');
    server.m_Properties.clear();
    m_Client->DownloadPackage(kUid, server, boost::none);
    ASSERT_TRUE(m_Service.Next());
    EXPECT_FALSE(capture->Contains("Text too long"));
}

TEST_F(ClientRequests, UploadNotificationUuids)
{
    ScopedCapturingLog capture;
    // A nil notification UUID makes the client generate one for each call.
    const boost::uuids::uuid nil{};
    const RemoteServerInformation server;
    const auto first = m_Client->UploadPackage(L"/maps/p", nil, server);
    const auto second = m_Client->UploadPackage(L"/maps/p", nil, server);
    // Each call draws a fresh UUID, so the two differ.
    EXPECT_NE(first, second);
    for (const auto& uid : {first, second}) {
        // Generated UUIDs are version 4 (random) with the RFC 4122 variant.
        EXPECT_EQ(uid.version(), boost::uuids::uuid::version_random_number_based);
        EXPECT_EQ(uid.variant(), boost::uuids::uuid::variant_rfc_4122);
    }
    // The client logs one line for each UUID it generates.
    EXPECT_EQ(capture->Matching("Generated random notification UID").size(), 2u);
    for (const auto& uid : {first, second}) {
        // The two requests arrive in call order, so the first carries `first` and the second
        // `second`.
        const auto request = m_Service.Next();
        ASSERT_TRUE(request);
        // Package UUID nil, the notification UUID at 2084.
        EXPECT_EQ(Bytes(request->begin() + 20, request->begin() + 36), Bytes(16, 0));
        EXPECT_EQ(Bytes(request->begin() + 2084, request->begin() + 2100), UuidBytes(uid));
    }

    // An empty path together with a nil UID is refused with code 21 before anything is sent, and
    // the connection stays up.
    try {
        m_Client->UploadPackage(L"", nil, server);
        FAIL() << "no exception";
    } catch (const CPackageDownloadException& e) {
        EXPECT_EQ(e.GetErrorCode(), 21);
        EXPECT_STREQ(e.what(), "Neither UID nor path specified!");
    }
    EXPECT_TRUE(m_Client->IsConnected());
    EXPECT_EQ(m_Service.Pending(), 0u);
}

TEST_F(ClientRequests, ConnectWhileConnectedSendsNothing)
{
    // A second Connect on a live connection sends no second version query; 200 ms is given for one
    // to show up.
    m_Client->Connect();
    EXPECT_FALSE(m_Service.Next(std::chrono::milliseconds(200)));
    EXPECT_TRUE(m_Client->IsConnected());
}

TEST_F(ClientRequests, AMissingServiceQueueDisconnectsTheClient)
{
    using Call = std::function<void(CPackageDownloadClient&)>;
    const struct
    {
        const char* name;
        Call call;
    } cases[] = {
        {"header only", [](auto& c) { c.QueryServerStats(); }},
        {"uuid", [](auto& c) { c.CancelDownload(kUid); }},
        {"download", [](auto& c) { c.DownloadPackage(kUid, boost::none, boost::none); }},
        // The service's queue is opened before the UUID and path are checked.
        {"upload without UUID and path",
         [](auto& c) { c.UploadPackage(L"", boost::uuids::uuid{}, {}); }},
    };
    // The service's queue is removed once for all cases. Every request then fails to open it,
    // which throws code 7 with the system's text for a missing file and drops the connection.
    m_Service.Remove();
    ScopedCapturingLog capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // After a failed case the client is disconnected, so it reconnects, with a service queue
        // present to take the version query that Connect sends.
        if (!m_Client->IsConnected()) {
            ServiceQueue service;
            m_Client->Connect();
            ASSERT_TRUE(service.Next());
        }
        ASSERT_TRUE(m_Client->IsConnected());
        try {
            c.call(*m_Client);
            FAIL() << "no exception";
        } catch (const CPackageDownloadLocalCommunicationError& e) {
            EXPECT_EQ(e.GetErrorCode(), 7);
            EXPECT_STREQ(e.what(), "No such file or directory");
        }
        EXPECT_FALSE(m_Client->IsConnected());
    }
    // Each reconnection reused the reply queue and the receiver.
    EXPECT_FALSE(capture->Contains("MQ name"));
}

TEST_F(ClientRequests, QueryChecksTheReplyQueue)
{
    namespace fs = boost::filesystem;
    const struct
    {
        const char* name;
        std::function<void(const fs::path&)> takeAway;
    } cases[] = {
        {"removed", [](const fs::path& queue) { fs::remove(queue); }},
        // Another file of the same shape under the name: the receiver never reads it.
        {"replaced",
         [](const fs::path& queue) {
             // A copy renamed over the name gives a new file with the same contents, while the
             // client still holds the old file open.
             const fs::path copy = queue.parent_path() / "copy";
             fs::copy_file(queue, copy);
             fs::rename(copy, queue);
         }},
    };
    std::size_t delivered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.takeAway(m_Folder.File(ReplyQueueName()));
        m_Client->QueryServerStats(); // does not look at the reply queue
        EXPECT_TRUE(m_Service.Next());
        try {
            // QueryPackage checks its reply queue before sending: it throws code 7 and
            // disconnects, and nothing reaches the service.
            m_Client->QueryPackage(kUid);
            FAIL() << "no exception";
        } catch (const CPackageDownloadLocalCommunicationError& e) {
            EXPECT_EQ(e.GetErrorCode(), 7);
        }
        EXPECT_FALSE(m_Client->IsConnected());
        EXPECT_EQ(m_Service.Pending(), 0u);
        // The next connection starts a new receiver on a new queue, which the replies reach.
        ScopedCapturingLog capture;
        m_Client->Connect();
        EXPECT_TRUE(m_Client->IsConnected());
        // "MQ name" is logged when a reply queue is made, so this shows that a new one was made
        // rather than the gone one being reused.
        EXPECT_TRUE(capture->Contains("MQ name"));
        ASSERT_TRUE(m_Service.Next());
        // A finished message is sent on the new reply queue at its own priority. `delivered`
        // counts across cases because m_Events keeps all events, so the first case waits for 1
        // event and the second for 2.
        wire::FinishedClientMessage finished{};
        finished.header = wire::MakeClientMessageHeader(wire::ClientMessageType::DownloadFinished);
        SendReply(finished, wire::kFinishedPriority);
        EXPECT_TRUE(m_Events.WaitForCount(++delivered));
    }
}

TEST_F(ClientRequests, DisconnectReachesTheReceiverWhenTheQueueFileIsGone)
{
    // Only the name is removed; the receiver keeps the queue it already has open.
    ASSERT_TRUE(hv::platform::RemoveQueue(ReplyQueueName()));
    // The receiver takes the stop message through the queue it has open.
    ScopedCapturingLog capture;
    m_Client->Disconnect();
    // Disconnect does not take the missing file as a queue that was already removed.
    EXPECT_FALSE(capture->Contains("Message queue was already removed."));
    EXPECT_FALSE(m_Client->IsConnected());
}

TEST(ClientRequestsDisconnected, ANeverConnectedClientSendsNothing)
{
    ScopedIPCFolder folder;
    ServiceQueue service;
    ClientEvents events;
    {
        // Never connected: each request below is dropped without sending, and UploadPackage
        // returns nil even when it is given kUid.
        auto client = events.MakeClient();
        EXPECT_FALSE(client->IsConnected());
        const boost::uuids::uuid nil{};
        client->QueryPackage(kUid);
        client->DownloadPackage(kUid, RemoteServerInformation(), boost::none);
        client->RefreshPackageDirectory();
        client->CancelDownload(kUid);
        client->PauseDownload(kUid);
        client->ResumeDownload(kUid);
        client->QueryServerVersion();
        client->QueryServerStats();
        client->SubscribeToDownloads();
        client->UnsubscribeFromDownloads();
        client->PauseDownloading();
        client->ResumeDownloading();
        client->ReloadConfigurationFile();
        client->QueryServerConfigurationFilePath();
        EXPECT_EQ(client->UploadPackage(L"", nil, {}), nil);
        EXPECT_EQ(client->UploadPackage(L"/p", kUid, {}), nil);
        client->CancelUpload(kUid);
        client->PauseUpload(kUid);
        client->ResumeUpload(kUid);
        client->PauseUploading();
        client->ResumeUploading();
    } // the destructor sends nothing either
    EXPECT_EQ(service.Pending(), 0u);
    // No reply queue was made.
    for (const auto& entry : boost::filesystem::directory_iterator(folder.Path())) {
        EXPECT_FALSE(hv::platform::IsClientQueueName(entry.path().filename().string()))
            << entry.path();
    }
}

namespace {

// A connected client and the service's queue, full.
class FullServiceQueue : public ::testing::Test
{
protected:
    // Connect comes first, so its version query is queued ahead of the filler.
    void SetUp() override
    {
        client->Connect();
        // 20-byte zero records are sent until try_send reports no room, which leaves the queue
        // full.
        const Bytes filler(20, 0);
        while (service.Queue().try_send(filler.data(), filler.size(), 0)) {
        }
    }

    ScopedIPCFolder folder;
    ServiceQueue service;
    ClientEvents events;
    std::unique_ptr<CPackageDownloadClient> client = events.MakeClient();
};

using ClientRequestsSlow = FullServiceQueue;
using ClientRequestsGivingUp = FullServiceQueue;

} // namespace

TEST_F(ClientRequestsSlow, AFullServiceQueueTimesOutAndStaysConnected)
{
    const auto start = std::chrono::steady_clock::now();
    // With no room, the request waits for its deadline and then throws the send-timeout exception,
    // which is also a CPackageDownloadLocalCommunicationError, with code 2.
    try {
        client->QueryServerStats();
        FAIL() << "no exception";
    } catch (const CPackageDownloadLocalCommunicationError& e) {
        EXPECT_NE(dynamic_cast<const CPackageDownloadSendTimeOutException*>(&e), nullptr);
        EXPECT_EQ(e.GetErrorCode(), 2);
        EXPECT_STREQ(e.what(), "Timeout when sending a message");
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    // The deadline is about 4 s; the bounds allow from 3.9 s up to 6.5 s on a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(3900));
    EXPECT_LE(waited, std::chrono::milliseconds(6500));
    // Unlike a missing queue, a timeout keeps the connection.
    EXPECT_TRUE(client->IsConnected());
    // The queue is emptied, filler and all, before teardown.
    while (service.Next(std::chrono::milliseconds(0))) {
    }
}

TEST_F(ClientRequestsGivingUp, AfterStopWaitingForServiceRequestsNeverWaitForRoom)
{
    // True only for a send timeout; any other exception leaves the test.
    const auto timesOut = [&] {
        try {
            client->QueryServerStats();
        } catch (const CPackageDownloadSendTimeOutException&) {
            return true;
        }
        return false;
    };

    // A request seen waiting for room gives up soon after another thread asks it to, well
    // before its own deadline of about 4 s.
    const auto start = std::chrono::steady_clock::now();
    // The id of this thread, which makes the request the stopper watches.
    const pid_t requester = CurrentThreadId();
    std::atomic<bool> sawItWait{false};
    std::chrono::steady_clock::time_point stopped{};
    std::thread stopper([&] {
        // Waits up to 3 s to see the requester sleeping, so StopWaitingForService is called while
        // the request is actually waiting and not before it starts.
        sawItWait = WaitUntil([&] { return SleepsInWaitOrPause(::getpid(), requester); },
                              std::chrono::seconds(3));
        stopped = std::chrono::steady_clock::now();
        client->StopWaitingForService();
    });
    EXPECT_TRUE(timesOut());
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_TRUE(sawItWait) << "the request was never seen waiting for room";
    EXPECT_LE(ended - stopped, std::chrono::seconds(2));
    // Less than the 3.9 s a request waits without being stopped.
    EXPECT_LT(ended - start, std::chrono::milliseconds(3900));

    // Later requests fail at once while the queue is full (far sooner than the deadline, with
    // room for a loaded machine), and go out when it has room.
    const auto again = std::chrono::steady_clock::now();
    // Giving up lasts: with the queue still full, the next request times out at once instead of
    // waiting.
    EXPECT_TRUE(timesOut());
    EXPECT_LE(std::chrono::steady_clock::now() - again, std::chrono::seconds(1));
    EXPECT_TRUE(client->IsConnected());
    while (service.Next(std::chrono::milliseconds(0))) {
    }
    // Once there is room, the request is sent even though waiting was stopped.
    EXPECT_FALSE(timesOut());
    const auto request = service.Next();
    ASSERT_TRUE(request);
    // The type byte is read at its offset in the header, so the record taken is the stats query
    // and not leftover filler.
    EXPECT_EQ((*request)[offsetof(wire::ServerMessageHeader, type)],
              static_cast<unsigned char>(wire::ServerMessageType::QueryServerStats));
}
