// Client process of the two-process message-queue test. It builds every request from raw
// offsets, sends it to the server's queue and compares each reply with the image the protocol
// tables give, byte for byte. Exit code 0 when every reply matched.
//
// The server side (the test) answers with fixed values that this program knows as well.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "platform/ipc_folder.h"
#include "platform/platform_init.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a fixed-size message image that starts all zeros, so any byte that is not set stays 0 and
// unused text space ends with zeros. Every setter returns *this so calls can be chained.
class Image
{
public:
    explicit Image(std::size_t size) : bytes(size, 0) {}
    Image& U8(std::size_t at, std::uint8_t v)
    {
        // at() makes a write past the end throw std::out_of_range, which main turns into exit code
        // 3.
        bytes.at(at) = v;
        return *this;
    }
    // Writes the low `width` bytes of v, least significant first: Le(0, 2, 4) gives 02 00 00 00.
    Image& Le(std::size_t at, std::uint64_t v, int width)
    {
        for (int i = 0; i < width; ++i) {
            bytes.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
        }
        return *this;
    }
    // Each UTF-16 code unit takes two bytes, little-endian, and no terminator is written. A
    // character outside the basic plane takes two units.
    Image& Text(std::size_t at, const std::u16string& text)
    {
        for (std::size_t i = 0; i < text.size(); ++i) {
            Le(at + 2 * i, text[i], 2);
        }
        return *this;
    }
    Image& Raw(std::size_t at, const std::string& text)
    {
        std::memcpy(bytes.data() + at, text.data(), text.size());
        return *this;
    }
    // Fills 16 bytes counting up from first: 0x40 gives 40 41 ... 4F.
    Image& Uid(std::size_t at, std::uint8_t first)
    {
        for (int i = 0; i < 16; ++i) {
            bytes.at(at + i) = static_cast<std::uint8_t>(first + i);
        }
        return *this;
    }
    Bytes bytes;
};

// Every message starts with 2 in four bytes and its type at byte 4. A request carries the reply
// queue's name from byte 5, cut to 11 characters, which fits "HV_" plus eight digits.
Image Request(std::size_t size, std::uint8_t type, const std::string& replyQueue)
{
    Image image(size);
    image.Le(0, 2, 4).U8(4, type).Raw(5, replyQueue.substr(0, 11));
    return image;
}

Image Reply(std::size_t size, std::uint8_t type)
{
    Image image(size);
    image.Le(0, 2, 4).U8(4, type);
    return image;
}

void FillPackageBlock(Image& image, std::size_t at, std::uint8_t uidFirst, int servers,
                      const std::u16string& prefix)
{
    // Byte 0 is 1, then come the UID and the server count, then one 2048-byte slot per address
    // from offset 18, named prefix plus digit, e.g. "base0". Two 8-byte values follow, 1000 and
    // 2000 plus the UID's first byte, then the name, author and description texts.
    image.U8(at, 1).Uid(at + 1, uidFirst).U8(at + 17, static_cast<std::uint8_t>(servers));
    for (int i = 0; i < servers; ++i) {
        image.Text(at + 18 + 2048 * i, prefix + static_cast<char16_t>(u'0' + i));
    }
    image.Le(at + 8216, 1000 + uidFirst, 8).Le(at + 8224, 2000 + uidFirst, 8);
    image.Text(at + 8232, prefix + u" name").Text(at + 8744, prefix + u" author");
    image.Text(at + 9256, prefix + u" description");
}

class Client
{
public:
    Client() : m_Name(MakeName())
    {
        hv::platform::RemoveQueue(m_Name);
        // Any queue left under this name is removed first. The new one holds up to 25 messages of
        // 20480 bytes, which the 19552-byte package reply fits.
        m_Queue = hv::platform::CreateQueue(m_Name, 25, 20480);
    }
    ~Client() { hv::platform::RemoveQueue(m_Name); }

    const std::string& Name() const { return m_Name; }

    static void Send(const Bytes& bytes)
    {
        // The server's queue is opened anew for each send; requests of up to 3300 bytes stay under
        // its 10240-byte limit.
        auto server = hv::platform::OpenQueue("HV_KessvarServerV1", 25, 10240);
        const std::uint8_t none = 0; // an empty message still needs a valid address
        server->send(bytes.empty() ? &none : bytes.data(), bytes.size(), 0);
    }

    bool Expect(const char* what, const Bytes& expected)
    {
        // The buffer is as large as this queue's largest message and is shrunk to the received
        // size before comparing.
        Bytes got(20480);
        std::size_t size = 0;
        unsigned int priority = 0;
        // An absolute deadline ten seconds ahead, so a missing reply fails the check instead of
        // blocking the process.
        const auto deadline =
            boost::posix_time::microsec_clock::universal_time() + boost::posix_time::seconds(10);
        if (!m_Queue->timed_receive(got.data(), got.size(), size, priority, deadline)) {
            std::fprintf(stderr, "%s: no reply\n", what);
            return false;
        }
        got.resize(size);
        // The size is compared first; then the first differing byte is reported with its offset.
        if (got.size() != expected.size()) {
            std::fprintf(stderr, "%s: %zu bytes instead of %zu\n", what, got.size(),
                         expected.size());
            return false;
        }
        for (std::size_t i = 0; i < got.size(); ++i) {
            if (got[i] != expected[i]) {
                std::fprintf(stderr, "%s: byte %zu is %02x instead of %02x\n", what, i, got[i],
                             expected[i]);
                return false;
            }
        }
        return true;
    }

private:
    static std::string MakeName()
    {
        char name[32];
        // The pid is zero-padded: pid 4321 gives "HV_00004321", eleven characters.
        std::snprintf(name, sizeof(name), "HV_%08d", static_cast<int>(::getpid()));
        return name;
    }

    std::string m_Name;
    std::unique_ptr<hv::platform::MessageQueue> m_Queue;
};

bool Run()
{
    // Each check relies on the earlier replies having been read in order, so the first mismatch
    // returns false and nothing later is sent.
    Client client;
    const std::string& me = client.Name();

    // Hostile requests first; the answers below show that the listener carried on.
    Client::Send(Bytes());
    // None of these four requests names this client's queue, so any reply they draw cannot arrive
    // here ahead of the expected ones.
    Client::Send(Bytes{2, 0, 0});
    Client::Send(Request(20, 8, "HV_1234567").bytes);
    Client::Send(Request(20, 8, "../HV_00001").bytes);

    Client::Send(Request(20, 8, me).bytes);
    std::u16string version = u"Wayfarel 45.0.0.0 \U0001F5FA";
    // Padded to 79 code units: the reply is 8 header bytes, 158 text bytes and 2 zero bytes, 168
    // in all.
    version += std::u16string(79 - version.size(), u'x');
    if (!client.Expect("version", Reply(168, 5).Text(8, version).bytes)) {
        return false;
    }

    Client::Send(Request(20, 7, me).bytes);
    Image stats = Reply(48, 6);
    // Four 8-byte values at 8 to 39 and two 4-byte values at 40 and 44 fill the 48 bytes.
    stats.Le(8, 0x0102030405060708ull, 8).Le(16, 2, 8).Le(24, 3, 8).Le(32, 4, 8);
    stats.Le(40, 5, 4).Le(44, 6, 4);
    if (!client.Expect("statistics", stats.bytes)) {
        return false;
    }

    Client::Send(Request(20, 14, me).bytes);
    // The reply is 8 + 1024 bytes, room for 512 code units of path.
    if (!client.Expect("configuration path",
                       Reply(1032, 7).Text(8, u"/etc/harrowvane/config.xml").bytes)) {
        return false;
    }

    // A query for the delta 0x40.. whose base 0x20.. is known on six servers.
    Client::Send(Request(36, 1, me).Uid(20, 0x40).bytes);
    // 19552 = 16 + 2 × 9768: two package blocks of 9768 bytes each, the base at 16 and the delta
    // at 9784.
    Image info = Reply(19552, 1);
    info.U8(8, 1).U8(9, 1).U8(10, 1).U8(11, 0);
    FillPackageBlock(info, 16, 0x20, 4, u"base");
    // Overwrites the first address slot with 1023 'a's, 2046 bytes, which leaves the slot's last
    // two bytes zero.
    info.Text(16 + 18, std::u16string(1023, u'a')); // the first address was 1500 characters
    FillPackageBlock(info, 9784, 0x40, 1, u"delta");
    if (!client.Expect("package information", info.bytes)) {
        return false;
    }

    // A download that fails at once: the progress, then the finished message, which waits
    // until the transfer's progress has been read.
    Client::Send(Request(3300, 2, me).Uid(20, 0x60).Text(36, u"dummy://maps").bytes);
    Image progress = Reply(560, 2);
    // The UID is at 8, 4-byte values at 24 and 28, an 8-byte value at 32, the name in 512 bytes
    // from 40, and an 8-byte value at 552, ending at 560.
    progress.Uid(8, 0x60).Le(24, 3, 4).Le(28, 0x422A0000, 4).Le(32, 500, 8);
    progress.Text(40, u"Karst Valley").Le(552, 123456789, 8);
    if (!client.Expect("download progress", progress.bytes)) {
        return false;
    }
    // The finished reply must come second. In 28 bytes it repeats the UID and the value 3 at
    // offset 24.
    return client.Expect("download finished", Reply(28, 4).Uid(8, 0x60).Le(24, 3, 4).bytes);
}

} // namespace

int main(int argc, char** argv)
{
    PlatformInit();
    if (argc != 2) {
        std::fprintf(stderr, "usage: mq_test_client <IPC folder>\n");
        return 2;
    }
    // The path is widened byte by byte, so only single-byte characters in the folder path keep
    // their meaning.
    hv::platform::SetIPCFolder(std::wstring(argv[1], argv[1] + std::strlen(argv[1])));
    // Exit codes are 0 when every reply matched, 1 for a mismatch or missing reply, 2 for bad
    // usage and 3 for an exception.
    try {
        return Run() ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "exception: %s\n", error.what());
        return 3;
    }
}
