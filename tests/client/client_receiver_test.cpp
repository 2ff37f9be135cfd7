// Replies put on the client's real reply queue: size checks, decoding, callbacks, logs, and
// how the receiver ends.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include "tests/client/client_test_support.h"
#include "tests/packagedownloadservice/mq_testfolder.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/futex_wait.h"

using namespace clienttest;

namespace {

// Every progress and finished reply built below carries this uid, and the decoded notifications
// are compared against it.
const boost::uuids::uuid kUid =
    boost::uuids::string_generator()("00112233-4455-6677-8899-aabbccddeeff");
// A second uid, different from kUid, so that a query reply's delta package can be told apart from
// its base.
const boost::uuids::uuid kDeltaUid =
    boost::uuids::string_generator()("ffeeddcc-bbaa-9988-7766-554433221100");

// Builds the wire bytes of a record in a zero-filled buffer of `size` bytes. A larger size leaves
// zero padding after the record, and a smaller one cuts the record off. For example, Raw(download,
// 600) sends the whole progress record followed by zeros up to byte 600.
template <class Record> Bytes Raw(const Record& record, std::size_t size = sizeof(Record))
{
    Bytes bytes(size, 0);
    std::memcpy(bytes.data(), &record, std::min(size, sizeof(Record)));
    return bytes;
}

// Builds a reply that is zero except for its header: the version in the first four bytes and the
// type at byte 4. The extra bytes keep accepted sizes free of other log lines. Without byte 8, a
// type 1 reply is a failed query that is logged and not delivered. Without byte 24, a type 2 or 9
// reply carries state 0, which is logged as invalid. For example, Message(2, 560) gives 560 bytes
// with version 2, type 2 and state 1.
Bytes Message(std::uint8_t type, std::size_t size, std::int32_t version = 2)
{
    Bytes bytes(size, 0);
    std::memcpy(bytes.data(), &version, std::min<std::size_t>(size, 4));
    if (size > 4) {
        bytes[4] = type;
    }
    if (type == 1 && size > 8) {
        bytes[8] = 1; // a successful query
    }
    if ((type == 2 || type == 9) && size > 24) {
        bytes[24] = 1; // a valid state
    }
    return bytes;
}

// A statistics reply that marks a point in the reply stream.
wire::ServerStatsClientMessage Sentinel(std::uint64_t number = 424242)
{
    // Carries its number in downloadedBytes so that one sentinel's statistics can be told from
    // another's; the default number is for replies nobody waits on.
    wire::ServerStatsClientMessage stats{};
    stats.header = wire::MakeClientMessageHeader(wire::ClientMessageType::ServerStats);
    stats.downloadedBytes = number;
    return stats;
}

wire::ProgressClientMessage Progress(wire::ClientMessageType type, std::int32_t state)
{
    // Only the header, uid and state are set here; callers fill in any other field they check.
    wire::ProgressClientMessage progress{};
    progress.header = wire::MakeClientMessageHeader(type);
    wire::PutUuid(progress.uid, kUid);
    progress.state = state;
    return progress;
}

wire::FinishedClientMessage Finished(wire::ClientMessageType type, std::int32_t result)
{
    // The result is the raw wire value, so tests can also send values outside the known results.
    wire::FinishedClientMessage finished{};
    finished.header = wire::MakeClientMessageHeader(type);
    wire::PutUuid(finished.uid, kUid);
    finished.result = result;
    return finished;
}

// Members are destroyed in reverse order. The client, declared last, therefore goes away first,
// while its events, the log capture, the service queue and the IPC folder still exist.
class ClientReceiver : public ::testing::Test
{
protected:
    // Every test starts with a connected client built from m_Events.
    void SetUp() override { Connect(m_Events); }

    void Connect(ClientEvents& events)
    {
        // Assigning m_Client destroys any client it held before.
        m_Client = events.MakeClient();
        m_Client->Connect();
        ASSERT_TRUE(m_Events.WaitForCount(0));
    }

    // Sends the bytes and then a statistics reply, and waits until that one has arrived, so
    // that everything the bytes caused has happened.
    void SendAndSettle(const Bytes& bytes, unsigned int priority = wire::kAnswerPriority)
    {
        // Each call uses a new number, so a statistics reply left over from an earlier call cannot
        // end this wait early.
        const std::uint64_t sentinel = ++m_Sentinels;
        SendReply(bytes.data(), bytes.size(), priority);
        // Every call therefore adds one extra "statistics" entry to the event order and to the
        // statistics list, which the tests below count on.
        SendReply(Sentinel(sentinel));
        ASSERT_TRUE(WaitUntil([&] { return m_Events.HasStatistics(sentinel); }));
    }

    ScopedIPCFolder m_Folder;
    ServiceQueue m_Service;
    ScopedCapturingLog m_Log;
    // Counts the sentinels sent so far; the first one gets 1.
    std::uint64_t m_Sentinels = 0;
    ClientEvents m_Events;
    std::unique_ptr<CPackageDownloadClient> m_Client;
};

} // namespace

// Each case is a reply of one type and length. Accepted ones reach their callback with no error
// line; refused ones reach no callback and leave exactly one error line. Types 1, 2 and 4 take any
// length from a minimum up (19552, 560 and 28 bytes). Types 7, 8 and 9 take only one exact length
// (1032, 28 and 560). A 7-byte reply is refused before its type is read, and types 0 and 10 are
// unknown.
TEST_F(ClientReceiver, AcceptedLengthsByType)
{
    const struct
    {
        Bytes bytes;
        const char* callback; // null: nothing delivered
        const char* error;    // null: no error line
    } cases[] = {
        {Bytes(7, 0), nullptr, "Invalid base package size"},
        {Message(0, 8, 2), nullptr, "Unknown client messag (type 0, version 2)!"},
        {Message(10, 600, 7), nullptr, "Unknown client messag (type 10, version 7)!"},
        {Message(1, 19551, 3), nullptr, "Invalid package size for QueryPackageClientMessage (V 3)"},
        {Message(1, 19552), "package", nullptr},
        {Message(1, 20480), "package", nullptr},
        {Message(2, 559), nullptr, "Invalid package size for DownloadProgressClientMessage (V 2)"},
        {Message(2, 560), "downloadProgress", nullptr},
        {Message(2, 600), "downloadProgress", nullptr},
        {Message(4, 27, 5), nullptr,
         "Invalid package size for DownloadFinishedClientMessage (V 5)"},
        {Message(4, 28), "downloadFinished", nullptr},
        {Message(4, 40), "downloadFinished", nullptr},
        {Message(5, 167), nullptr, "Invalid package size for ServerVersionClientMessage (V 2)"},
        {Message(5, 168), "version", nullptr},
        {Message(6, 47, -1), nullptr, "Invalid package size for ServerStatsClientMessage (V -1)"},
        {Message(6, 48), "statistics", nullptr},
        {Message(7, 1031), nullptr, "Invalid package size"},
        {Message(7, 1032), "config", nullptr},
        {Message(7, 1033), nullptr, "Invalid package size"},
        {Message(8, 27), nullptr, "Invalid package size"},
        {Message(8, 28), "uploadFinished", nullptr},
        {Message(8, 29), nullptr, "Invalid package size"},
        {Message(9, 559), nullptr, "Invalid package size"},
        {Message(9, 560), "uploadProgress", nullptr},
        {Message(9, 600), nullptr, "Invalid package size"},
    };
    for (const auto& c : cases) {
        // A reply too short to hold a type byte shows as type -1.
        SCOPED_TRACE(testing::Message() << "type " << (c.bytes.size() > 4 ? c.bytes[4] : -1)
                                        << " size " << c.bytes.size());
        // Clearing the log for each case keeps an earlier case's error out of this one's count.
        m_Log.log().Clear();
        const std::size_t count = m_Events.Count();
        SendAndSettle(c.bytes);
        const auto order = m_Events.Order();
        // An accepted reply adds its callback and the sentinel's "statistics"; a refused one adds
        // only the latter. For example, with 10 events before, an accepted reply leaves 12, with
        // its callback at index 10.
        ASSERT_EQ(order.size(), count + (c.callback ? 2 : 1));
        if (c.callback) {
            EXPECT_EQ(order[count], c.callback);
        }
        // Only Error-level lines of the client's logger are counted, so info and warning lines
        // from accepted replies do not matter.
        const auto errors = m_Log->Matching("", "CPackageDownloadClient");
        std::vector<std::string> errorTexts;
        for (const auto& line : errors) {
            if (line.level == LogLevel::Error) {
                errorTexts.push_back(line.text);
            }
        }
        if (c.error) {
            ASSERT_EQ(errorTexts.size(), 1u);
            EXPECT_EQ(errorTexts[0], c.error);
        } else {
            // The streamed message is only evaluated when the check fails, that is when the list
            // is not empty, so front() is never reached on an empty list.
            EXPECT_TRUE(errorTexts.empty()) << errorTexts.front();
        }
    }
}

TEST_F(ClientReceiver, ProgressDecoding)
{
    auto download = Progress(wire::ClientMessageType::DownloadProgress, 3);
    download.percent = 42.5f;
    download.progressValue = 0x1122334455667788ull;
    download.size = 123456789012ull;
    // The name holds a character outside the basic plane, which needs two UTF-16 units and must
    // come back as four UTF-8 bytes.
    wire::EncodeText(download.name, L"Map \u00fc \U0001F5FA");
    // 600 bytes is longer than the record, since a download progress reply is accepted beyond its
    // minimum length.
    SendAndSettle(Raw(download, 600));

    auto upload = Progress(wire::ClientMessageType::UploadProgress, 2);
    // Filling every unit without a NUL checks that decoding stops at the end of the field: the
    // name comes back as all 256 units.
    for (char16_t& unit : upload.name) {
        unit = u'n'; // no terminating NUL
    }
    // Sent at exactly the record size, because an upload progress reply is refused at any other
    // length.
    SendAndSettle(Raw(upload));

    ASSERT_EQ(m_Events.downloadProgress.size(), 1u);
    const PackageDownloadNotification& d = m_Events.downloadProgress[0];
    EXPECT_EQ(d.m_UID, kUid);
    // Wire state 3 decodes as Downloading, and upload state 2 below decodes as
    // CheckingRemoteServer.
    EXPECT_EQ(d.m_State, DownloadState::Downloading);
    EXPECT_EQ(d.m_Progress, 42.5f);
    EXPECT_EQ(d.m_ProgressValue, 0x1122334455667788ull);
    EXPECT_EQ(d.m_Name, "Map \xc3\xbc \xf0\x9f\x97\xba");
    EXPECT_EQ(d.m_Size, 123456789012ull);

    ASSERT_EQ(m_Events.uploadProgress.size(), 1u);
    EXPECT_EQ(m_Events.uploadProgress[0].m_State, UploadState::CheckingRemoteServer);
    EXPECT_EQ(m_Events.uploadProgress[0].m_Name, std::string(256, 'n'));

    // States outside the table are reported and passed on as unknown values.
    const struct
    {
        wire::ClientMessageType type;
        std::int32_t state;
        const char* error;
    } invalid[] = {
        {wire::ClientMessageType::DownloadProgress, 0, "Invalid download state!"},
        {wire::ClientMessageType::DownloadProgress, 9, "Invalid download state!"},
        {wire::ClientMessageType::UploadProgress, 0, "Invalid upload state!"},
        {wire::ClientMessageType::UploadProgress, 8, "Invalid upload state!"},
    };
    // Each out-of-range state logs its error once, yet the notification is still delivered.
    for (const auto& c : invalid) {
        m_Log.log().Clear();
        SendAndSettle(Raw(Progress(c.type, c.state)));
        EXPECT_EQ(m_Log->Matching(c.error).size(), 1u) << c.state;
    }
    // Download state 9 arrives as 8 and upload state 8 as 7; these are the last values the loop
    // sent.
    EXPECT_EQ(static_cast<int>(m_Events.downloadProgress.back().m_State), 8);
    EXPECT_EQ(static_cast<int>(m_Events.uploadProgress.back().m_State), 7);
}

// Download results 0 to 6 map by name, with 6 being OtherFailure itself. Anything else, such as 9
// or -1, also becomes OtherFailure but first logs "Unknown result!". Every result logs one Info
// line, which says "succeeded" only for 0.
TEST_F(ClientReceiver, FinishedResultsMapByName)
{
    const struct
    {
        std::int32_t wire;
        DownloadResult expected;
    } downloads[] = {
        {0, DownloadResult::Success},         {1, DownloadResult::NotEnoughDiskSpace},
        {2, DownloadResult::Cancelled},       {3, DownloadResult::DownloadFailed},
        {4, DownloadResult::PackageNotFound}, {5, DownloadResult::PackageAlreadyPresent},
        {6, DownloadResult::OtherFailure},    {9, DownloadResult::OtherFailure},
        {-1, DownloadResult::OtherFailure},
    };
    for (const auto& c : downloads) {
        SCOPED_TRACE(c.wire);
        m_Log.log().Clear();
        SendAndSettle(Raw(Finished(wire::ClientMessageType::DownloadFinished, c.wire)));
        ASSERT_FALSE(m_Events.downloadsFinished.empty());
        EXPECT_EQ(m_Events.downloadsFinished.back().first, kUid);
        EXPECT_EQ(m_Events.downloadsFinished.back().second, c.expected);
        EXPECT_EQ(m_Log->Contains("Unknown result!"), c.wire < 0 || c.wire > 6);
        const auto info = m_Log->Matching(c.wire == 0 ? "Download succeeded!" : "Download failed!");
        ASSERT_EQ(info.size(), 1u);
        EXPECT_EQ(info[0].level, LogLevel::Info);
    }

    const struct
    {
        std::int32_t wire;
        UploadResult expected;
    } uploads[] = {
        {0, UploadResult::Success},
        {1, UploadResult::Cancelled},
        {2, UploadResult::UploadFailed},
        {3, UploadResult::PackageNotFound},
        {4, UploadResult::PackageAlreadyOnServer},
        {5, UploadResult::OtherFailure},
        {6, UploadResult::DeploymentFailed},
        {7, UploadResult::RemoteServerNotFound},
        {8, UploadResult::TemporaryPackageOnServer},
        {9, UploadResult::PackageNotPublished},
        {10, UploadResult::ArchiveError},
        {11, UploadResult::OtherFailure},
    };
    // Upload results 0 to 10 map by name, with 5 being OtherFailure itself; only 11 is unknown
    // here and is logged as such.
    for (const auto& c : uploads) {
        SCOPED_TRACE(c.wire);
        m_Log.log().Clear();
        SendAndSettle(Raw(Finished(wire::ClientMessageType::UploadFinished, c.wire)));
        ASSERT_FALSE(m_Events.uploadsFinished.empty());
        EXPECT_EQ(m_Events.uploadsFinished.back().second, c.expected);
        EXPECT_EQ(m_Log->Contains("Unknown result!"), c.wire == 11);
        EXPECT_TRUE(m_Log->Contains(c.wire == 0 ? "Upload succeeded!" : "Upload failed!"));
    }
}

TEST_F(ClientReceiver, PackageInformationDecoding)
{
    // This one record is reused for every reply below, with only a few fields changed between
    // sends.
    auto query = std::make_unique<wire::QueryPackageClientMessage>();
    *query = wire::QueryPackageClientMessage{};
    query->header = wire::MakeClientMessageHeader(wire::ClientMessageType::QueryPackage);
    query->found = 1;
    query->isDelta = 1;
    query->baseAlreadyPresent = 1;
    query->base.found = 1;
    wire::PutUuid(query->base.uid, kUid);
    // The count says 7, but only four addresses are filled in, and the decoded list has four
    // entries.
    query->base.serverCount = 7;
    for (int i = 0; i < 4; ++i) {
        wire::EncodeText(query->base.servers[i], L"http://server/" + std::to_wstring(i));
    }
    // Server slot 3, filled to its end without a NUL, comes back as all 1024 units.
    for (char16_t& unit : query->base.servers[3]) {
        unit = u's'; // an address without its NUL
    }
    query->base.size = 5000;
    query->base.downloadSize = 4000;
    wire::EncodeText(query->base.name, L"Base \u00e9");
    wire::EncodeText(query->base.author, L"Author");
    wire::EncodeText(query->base.description, L"Description");
    query->delta.found = 1;
    wire::PutUuid(query->delta.uid, kDeltaUid);
    // A negative count yields no servers, even though slot 0 holds an address.
    query->delta.serverCount = -1;
    wire::EncodeText(query->delta.servers[0], L"http://ignored");
    wire::EncodeText(query->delta.name, L"Delta");
    // First reply (found, delta, base already present): the base decodes as LocallyPresent and the
    // found delta as Available.
    SendAndSettle(Raw(*query));

    query->isDelta = 0;
    query->baseAlreadyPresent = 0;
    query->base.serverCount = 2;
    query->delta.found = 0;
    // Second reply: a plain answer whose base is Available with two servers and whose delta is
    // NotFound.
    SendAndSettle(Raw(*query));

    query->base.found = 0;
    // Third reply: the base is not found either.
    SendAndSettle(Raw(*query));

    const std::vector<ClientPackageInformation> packages = m_Events.Packages();
    ASSERT_EQ(packages.size(), 3u);
    const ClientPackageInformation& first = packages[0];
    EXPECT_TRUE(first.m_Found);
    EXPECT_TRUE(first.m_IsDelta);
    EXPECT_EQ(first.m_BasePackage.m_Status, PackageStatus::LocallyPresent);
    EXPECT_EQ(first.m_BasePackage.m_UID, kUid);
    ASSERT_EQ(first.m_BasePackage.m_Servers.size(), 4u);
    EXPECT_EQ(first.m_BasePackage.m_Servers[0], "http://server/0");
    EXPECT_EQ(first.m_BasePackage.m_Servers[3], std::string(1024, 's'));
    EXPECT_EQ(first.m_BasePackage.m_DiskSize, 5000u);
    EXPECT_EQ(first.m_BasePackage.m_TransferSize, 4000u);
    EXPECT_EQ(first.m_BasePackage.m_Name, "Base \xc3\xa9");
    EXPECT_EQ(first.m_BasePackage.m_Author, "Author");
    EXPECT_EQ(first.m_BasePackage.m_Description, "Description");
    EXPECT_EQ(first.m_DeltaPackage.m_Status, PackageStatus::Available);
    EXPECT_EQ(first.m_DeltaPackage.m_UID, kDeltaUid);
    EXPECT_TRUE(first.m_DeltaPackage.m_Servers.empty());
    EXPECT_EQ(first.m_DeltaPackage.m_Name, "Delta");

    const ClientPackageInformation& second = packages[1];
    EXPECT_FALSE(second.m_IsDelta);
    EXPECT_EQ(second.m_BasePackage.m_Status, PackageStatus::Available);
    EXPECT_EQ(second.m_BasePackage.m_Servers.size(), 2u);
    EXPECT_EQ(second.m_DeltaPackage.m_Status, PackageStatus::NotFound);
    EXPECT_EQ(packages[2].m_BasePackage.m_Status, PackageStatus::NotFound);

    // A failed query is reported and not delivered.
    m_Log.log().Clear();
    // A zero query result is logged as a warning and delivered to no one, whatever the package
    // fields say.
    query->found = 0;
    query->base.found = 1;
    SendAndSettle(Raw(*query));
    EXPECT_EQ(m_Events.Packages().size(), 3u);
    const auto failed = m_Log->Matching("Query failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, LogLevel::Warn);

    // An answer about a transfer the service holds: a download it runs, a delta waiting for
    // its base; a plain answer holds none.
    EXPECT_EQ(m_Events.Packages()[0].m_Held, HeldTransfer::None);
    // Either holding value still counts as found and is delivered, with m_Held naming what the
    // service holds.
    for (const auto& [found, held] :
         {std::make_pair(wire::kQueryDownloading, HeldTransfer::Downloading),
          std::make_pair(wire::kQueryWaitingForBase, HeldTransfer::WaitingForBase)}) {
        query->found = found;
        const std::size_t before = m_Events.Packages().size();
        SendAndSettle(Raw(*query));
        const std::vector<ClientPackageInformation> after = m_Events.Packages();
        ASSERT_EQ(after.size(), before + 1);
        EXPECT_TRUE(after.back().m_Found);
        EXPECT_EQ(after.back().m_Held, held);
    }
}

TEST_F(ClientReceiver, SmallAnswers)
{
    wire::ServerVersionClientMessage version{};
    version.header = wire::MakeClientMessageHeader(wire::ClientMessageType::ServerVersion);
    // The version field, filled without a NUL, decodes to all 80 units.
    for (char16_t& unit : version.version) {
        unit = u'9'; // no NUL
    }
    SendAndSettle(Raw(version));

    wire::ServerStatsClientMessage stats{};
    stats.header = wire::MakeClientMessageHeader(wire::ClientMessageType::ServerStats);
    // A byte count beyond 32 bits and a negative running count check the field widths and signs.
    stats.downloadedBytes = 1ull << 40;
    stats.downloadedPackages = 2;
    stats.uploadedBytes = 3;
    stats.uploadedPackages = 4;
    stats.runningUploads = -5;
    stats.runningDownloads = 6;
    SendAndSettle(Raw(stats));

    wire::ServerConfigurationClientMessage config{};
    config.header = wire::MakeClientMessageHeader(wire::ClientMessageType::ServerConfiguration);
    // The non-ASCII characters in the path must come back as UTF-8.
    wire::EncodeText(config.path, L"/etc/\u00e9t\u00e9/config.xml");
    SendAndSettle(Raw(config));

    ASSERT_EQ(m_Events.versions.size(), 1u);
    EXPECT_EQ(m_Events.versions[0].m_Version, std::string(80, '9'));
    // The statistics entries end with stats, sentinel, sentinel (the config reply adds none), so
    // the stats reply is third from the end.
    const ServerStatisticsInformation& s = m_Events.statistics.at(m_Events.statistics.size() - 3);
    EXPECT_EQ(s.m_DownloadedBytes, 1ull << 40);
    EXPECT_EQ(s.m_DownloadedPackages, 2u);
    EXPECT_EQ(s.m_UploadedBytes, 3u);
    EXPECT_EQ(s.m_UploadedPackages, 4u);
    EXPECT_EQ(s.m_ActiveUploads, -5);
    EXPECT_EQ(s.m_ActiveDownloads, 6);
    ASSERT_EQ(m_Events.configs.size(), 1u);
    EXPECT_EQ(m_Events.configs[0].m_ConfigurationPath.string(),
              "/etc/\xc3\xa9t\xc3\xa9/config.xml");
}

// The hook runs before a callback records anything, and it throws only on the first version reply.
TEST_F(ClientReceiver, ACallbackExceptionIsLoggedAndTheReceiverGoesOn)
{
    std::atomic<int> thrown{0};
    m_Events.SetBefore([&](const std::string& name) {
        if (name == "version" && thrown++ == 0) {
            throw std::runtime_error("boom");
        }
    });
    wire::ServerVersionClientMessage version{};
    version.header = wire::MakeClientMessageHeader(wire::ClientMessageType::ServerVersion);
    SendAndSettle(Raw(version));
    SendAndSettle(Raw(version));
    // Only the second version reply was recorded. The throw dropped the first one, was logged once
    // as an error, and the receiver went on to the next reply.
    EXPECT_EQ(m_Events.versions.size(), 1u);
    const auto lines = m_Log->Matching("boom", "CPackageDownloadClient");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::Error);
    // The hook refers to this test's locals, so it is removed before they go out of scope.
    m_Events.SetBefore(nullptr);
}

TEST_F(ClientReceiver, DisconnectDeliversWaitingAnswersAndDropsProgress)
{
    // The receiver waits in a callback while replies pile up behind it.
    std::atomic<bool> release{false};
    std::atomic<bool> waiting{false};
    // The hook keeps the receiver inside the version callback until release is set, so the replies
    // sent below stay in the queue.
    m_Events.SetBefore([&](const std::string& name) {
        if (name == "version") {
            waiting = true;
            WaitUntil([&] { return release.load(); });
        }
    });
    wire::ServerVersionClientMessage version{};
    version.header = wire::MakeClientMessageHeader(wire::ClientMessageType::ServerVersion);
    // The version reply goes alone first, so the receiver is blocked before anything else arrives.
    SendReply(Raw(version).data(), sizeof(version), wire::kAnswerPriority);
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));

    // Replies at three priorities pile up behind the blocked receiver.
    SendReply(Progress(wire::ClientMessageType::DownloadProgress, 3), wire::kProgressPriority);
    SendReply(Finished(wire::ClientMessageType::DownloadFinished, 0), wire::kFinishedPriority);
    SendReply(Sentinel(), wire::kAnswerPriority);
    SendReply(Progress(wire::ClientMessageType::UploadProgress, 3), wire::kProgressPriority);
    SendReply(Finished(wire::ClientMessageType::UploadFinished, 0), wire::kFinishedPriority);

    // The callback is released once Disconnect has put its stop message behind the replies
    // and waits for the receiver.
    const pid_t disconnecting = CurrentThreadId();
    std::atomic<bool> sawItWait{false};
    // After at most 10 s the callback is released anyway, so the test cannot hang; sawItWait
    // records whether the wait was actually seen.
    std::thread releaser([&] {
        sawItWait = WaitUntil([&] { return SleepsInFutexWait(::getpid(), disconnecting); },
                              std::chrono::seconds(10));
        release = true;
    });
    m_Client->Disconnect();
    releaser.join();
    EXPECT_TRUE(sawItWait) << "Disconnect was never seen waiting for the receiver";
    EXPECT_FALSE(m_Client->IsConnected());
    // Both progress replies are dropped. Both finished replies come before the statistics reply
    // that was sent between them, so the remaining replies are taken by priority.
    const std::vector<std::string> expected = {"version", "downloadFinished", "uploadFinished",
                                               "statistics"};
    EXPECT_EQ(m_Events.Order(), expected);
    m_Events.SetBefore(nullptr);
}

TEST_F(ClientReceiver, DisconnectTwiceAndReconnect)
{
    // Disconnecting removes the reply queue file. A second Disconnect finds it gone and logs that
    // once at Info level.
    m_Client->Disconnect();
    EXPECT_FALSE(boost::filesystem::exists(m_Folder.File(ReplyQueueName())));
    EXPECT_TRUE(m_Log->Contains("Removed old message queue"));
    m_Log.log().Clear();
    m_Client->Disconnect();
    const auto removed = m_Log->Matching("Message queue was already removed.");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].level, LogLevel::Info);
    EXPECT_FALSE(m_Client->IsConnected());

    // Connecting again makes a working queue, shown by a finished reply reaching its callback.
    m_Client->Connect();
    EXPECT_TRUE(m_Client->IsConnected());
    SendAndSettle(Raw(Finished(wire::ClientMessageType::DownloadFinished, 0)));
    EXPECT_EQ(m_Events.downloadsFinished.size(), 1u);
}

TEST(ClientReceiverEmpty, EmptyCallbacksDropEveryReply)
{
    ScopedIPCFolder folder;
    ServiceQueue service;
    // A client with all eight callbacks null still reads every reply and drops it without any
    // error line.
    CPackageDownloadClient client(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr);
    client.Connect();
    // The capture starts after Connect, so only lines from the replies and from Disconnect are
    // checked.
    ScopedCapturingLog log;
    SendReply(Sentinel());
    SendReply(Finished(wire::ClientMessageType::DownloadFinished, 0), wire::kAnswerPriority);
    SendReply(Message(1, 19552).data(), 19552, wire::kAnswerPriority);
    client.Disconnect(); // the stop message comes after the three replies
    // The finished reply is still logged without a callback, while the statistics reply logs
    // nothing containing "Stats".
    EXPECT_TRUE(log->Contains("Download succeeded!"));
    EXPECT_FALSE(log->Contains("Stats"));
    for (const auto& line : log->Lines()) {
        EXPECT_NE(line.level, LogLevel::Error) << line.text;
    }
}

// Disconnect's stop message meets a full queue. It times out once, is offered again, and goes
// through after the receiver drains the queue, all well within 12 s.
TEST(ClientReceiverSlow, AStopMessageThatTimesOutIsOfferedAgain)
{
    ScopedIPCFolder folder;
    ServiceQueue service;
    ClientEvents events;
    std::atomic<bool> waiting{false};
    ScopedCapturingLog log;
    const auto start = std::chrono::steady_clock::now();
    events.SetBefore([&](const std::string& name) {
        // The hook blocks the receiver until the timeout line appears, or for at most 20 s.
        if (name == "version") {
            waiting = true;
            // Until the first stop message has timed out.
            WaitUntil(
                [&] {
                    return !log->Matching("Timeout when trying to shut down our own message queue")
                                .empty();
                },
                std::chrono::seconds(20));
        }
    });
    auto client = events.MakeClient();
    client->Connect();
    wire::ServerVersionClientMessage version{};
    version.header = wire::MakeClientMessageHeader(wire::ClientMessageType::ServerVersion);
    SendReply(version);
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
    // With the version reply already taken by the blocked receiver, these progress replies fill
    // the queue, so the stop message finds no room.
    for (std::size_t i = 0; i < wire::kClientQueueMessages; ++i) {
        SendReply(Progress(wire::ClientMessageType::DownloadProgress, 3), wire::kProgressPriority);
    }
    client->Disconnect();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(log->Matching("Timeout when trying to shut down our own message queue").size(), 1u);
    EXPECT_LT(waited, std::chrono::seconds(12));
    EXPECT_FALSE(client->IsConnected());
    events.SetBefore(nullptr);
}
