// The server against a client in another process over real queue files.
#include <fstream>
#include <iterator>

#include <boost/uuid/uuid.hpp>

#include "tests/packagedownloadservice/mq_server_fixture.h"
#include "tests/support/child_process.h"

using namespace DAZodOravazore;

namespace {

// Fills the 16 bytes with consecutive values from `first`: Uid(0x20) gives 0x20, 0x21, … 0x2F. So
// the base uid Uid(0x20) and the delta uid Uid(0x40) never share a byte position value.
boost::uuids::uuid Uid(std::uint8_t first)
{
    boost::uuids::uuid uid{};
    for (int i = 0; i < 16; ++i) {
        uid.data[i] = static_cast<std::uint8_t>(first + i);
    }
    return uid;
}

// A delta package whose base and delta are both found, with the base already present. Each size is
// offset by its uid's first byte, so a size in a reply shows which package it came from: base 1056
// and 2080, delta 1088 and 2112. The base has six servers, the first of them 1500 characters long,
// against a single delta server.
PackageInfo DeltaInformation()
{
    PackageInfo info;
    info.isDelta = true;
    info.baseAlreadyPresent = true;
    info.basePackageFound = true;
    info.deltaPackageFound = true;
    info.uidBase = Uid(0x20);
    info.uidDelta = Uid(0x40);
    info.baseSize = 1000 + 0x20;
    info.baseDownloadSize = 2000 + 0x20;
    info.deltaSize = 1000 + 0x40;
    info.deltaDownloadSize = 2000 + 0x40;
    info.baseServers = {std::wstring(1500, L'a'), L"base1", L"base2", L"base3", L"base4", L"base5"};
    info.deltaServers = {L"delta0"};
    info.baseName = L"base name";
    info.baseAuthor = L"base author";
    info.baseDescription = L"base description";
    info.deltaName = L"delta name";
    info.deltaAuthor = L"delta author";
    info.deltaDescription = L"delta description";
    return info;
}

} // namespace

class MqTwoProcessTest : public MqServerTest
{
protected:
    // The fake executive's values and callback are set before the base SetUp runs.
    void SetUp() override
    {
        // The version holds a character outside the 16-bit range, which takes a surrogate pair in
        // UTF-16, followed by 100 'x'.
        executive.version = L"Wayfarel 45.0.0.0 \U0001F5FA" + std::wstring(100, L'x');
        // Eight distinct bytes, so a byte-order change in the reported counter shows up as a
        // mismatch.
        executive.counters[0] = 0x0102030405060708ull;
        executive.counters[1] = 2;
        executive.counters[2] = 3;
        executive.counters[3] = 4;
        executive.activeUploads = 5;
        executive.activeDownloads = 6;
        executive.configurationPath = L"/etc/harrowvane/config.xml";
        // The callback answers inside the executive call itself. A package query gets the delta
        // information for the queried uid. A download reports one progress step and then finishes,
        // for the same uid.
        executive.SetOnCall([this](const FakeExecutive::Call& call) {
            if (call.what == "QueryPackage") {
                server->ProvidePackageInfo(call.uid, DeltaInformation());
            } else if (call.what == "DownloadPackage") {
                server->ProvideDownloadProgress(call.uid, 3, 42.5f, 500, L"Karst Valley",
                                                123456789);
                server->FinishDownload(call.uid, 5, 2);
            }
        });
        MqServerTest::SetUp();
    }
};

TEST_F(MqTwoProcessTest, RepliesMatchTheProtocolByteForByte)
{
    const std::string output = (folder.Path() / "client.txt").string();
    // The child client gets the scratch folder and writes its text to client.txt. Wait returns an
    // empty optional if the client is still running after 60 seconds. The file's text is attached
    // to both checks.
    ChildProcess client(HV_MQ_TEST_CLIENT, {folder.Path().string()}, {}, output);
    const auto code = client.Wait(std::chrono::seconds(60));
    std::ifstream text(output);
    const std::string diagnostics((std::istreambuf_iterator<char>(text)),
                                  std::istreambuf_iterator<char>());
    ASSERT_TRUE(code.has_value()) << diagnostics;
    EXPECT_EQ(*code, 0) << diagnostics;

    const auto calls = executive.Calls();
    // ASSERT rather than EXPECT, because calls[4] below is only valid once exactly these five
    // calls are known, in this order.
    ASSERT_EQ(executive.CallNames(),
              (std::vector<std::string>{"GetVersion", "GetStatistics", "GetConfigurationFilePath",
                                        "QueryPackage", "DownloadPackage"}));
    EXPECT_EQ(calls[4].server.m_Address, L"dummy://maps");
    // Of the two messages without a type, the empty one has version 0 and is dropped.
    EXPECT_EQ(Count("Unknown server message!", LogLevel::Error), 1u);
    // Two QueryVersion messages carry an unusable reply queue name, and each is logged once.
    EXPECT_EQ(Count("Invalid reply queue name in QueryVersion message", LogLevel::Error), 2u);
}
