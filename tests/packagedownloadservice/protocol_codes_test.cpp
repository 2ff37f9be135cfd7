// Text fields, UUIDs and result-code mapping of the message-queue protocol.
#include <cstring>
#include <string>

#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/protocol/protocol.h"

using namespace DAZodOravazore;

namespace {

// Copies exactly `count` units, embedded NULs included, so the whole field is compared and not
// just its text.
std::u16string Units(const char16_t* field, std::size_t count)
{
    return std::u16string(field, count);
}

// A literal with embedded NULs, without its own terminator.
template <std::size_t N> std::u16string U(const char16_t (&literal)[N])
{
    // N counts the literal's own terminator. u"ab\0\0\0\0" has N = 7 and yields 6 units.
    return std::u16string(literal, N - 1);
}

} // namespace

// A 6-unit field holds at most 5 text units plus a NUL. With "abcd" and a pair the pair would need
// units 5 and 6, so the whole pair is dropped, both units are zeroed and the result is false. A
// lone surrogate and 0x110000 each become U+FFFD and still count as fitting.
TEST(ProtocolText, EncodeCutsToCapacityLessOneWithoutSplittingPairs)
{
    struct Case
    {
        const char* name;
        std::wstring text;
        std::u16string expected; // all 6 units of the field
        bool fits;
    };
    const Case cases[] = {
        {"empty", L"", std::u16string(6, 0), true},
        {"short", L"ab", U(u"ab\0\0\0\0"), true},
        {"exactly capacity-1", L"abcde", U(u"abcde\0"), true},
        {"one too long", L"abcdef", U(u"abcde\0"), false},
        {"pair fits", L"abc\U0001F600", U(u"abc\xD83D\xDE00\0"), true},
        {"pair would be split", L"abcd\U0001F600", U(u"abcd\0\0"), false},
        {"lone surrogate and out of range", std::wstring{wchar_t(0xD800), wchar_t(0x110000)},
         U(u"\xFFFD\xFFFD\0\0\0\0"), true},
    };
    for (const Case& c : cases) {
        char16_t field[6];
        // The 0xAB filler would show up in `expected` for any unit the encoder left unwritten.
        std::memset(field, 0xAB, sizeof(field));
        EXPECT_EQ(EncodeText(field, c.text), c.fits) << c.name;
        EXPECT_EQ(Units(field, 6), c.expected) << c.name;
    }
}

// The field has 4 units. Without a NUL all 4 are read. A high surrogate in the last unit has no
// partner and becomes U+FFFD, and a lone low surrogate becomes U+FFFD with decoding going on after
// it.
TEST(ProtocolText, DecodeStopsAtNulOrFieldEnd)
{
    struct Case
    {
        const char* name;
        std::u16string field; // 4 units
        std::wstring expected;
    };
    const Case cases[] = {
        {"terminated", U(u"ab\0x"), L"ab"},
        {"no terminator", U(u"abcd"), L"abcd"},
        {"pair", U(u"\xD83D\xDE00z\0"), L"\U0001F600z"},
        {"pair cut by field end", U(u"abc\xD83D"), L"abc\xFFFD"},
        {"lone low surrogate",
         U(u"\xDE00"
           u"a\0\0"),
         L"\xFFFD"
         L"a"},
    };
    for (const Case& c : cases) {
        char16_t field[4];
        // sizeof(field) is 8 bytes, the 4 units of the case.
        std::memcpy(field, c.field.data(), sizeof(field));
        EXPECT_EQ(DecodeText(field), c.expected) << c.name;
    }
}

TEST(ProtocolText, NamesAreNulTerminatedBytes)
{
    // A 12-byte name field takes 11 characters and the NUL at index 11. A 12-character name is
    // refused, yet decoding still gives the first 11.
    char field[12];
    EXPECT_TRUE(EncodeName(field, "HV_12345678"));
    EXPECT_EQ(DecodeName(field), "HV_12345678");
    EXPECT_EQ(field[11], 0);
    EXPECT_FALSE(EncodeName(field, "HV_123456789"));
    EXPECT_EQ(DecodeName(field), "HV_12345678");

    std::memset(field, 'x', sizeof(field));
    // With no NUL, decoding stops at the field end and returns all 12 bytes.
    EXPECT_EQ(DecodeName(field), std::string(12, 'x'));
}

TEST(ProtocolText, UuidTravelsInTextOrder)
{
    const auto uid = boost::uuids::string_generator()("00112233-4455-6677-8899-aabbccddeeff");
    std::uint8_t field[16];
    PutUuid(field, uid);
    for (int i = 0; i < 16; ++i) {
        // Byte i is i * 0x11, from 0x00 up to 0xFF, the same order as the UUID's text.
        EXPECT_EQ(field[i], i * 0x11);
    }
    EXPECT_EQ(GetUuid(field), uid);
}

TEST(ProtocolCodes, DownloadResultsMapToWire)
{
    // The index is the internal code and the value its wire number. Codes 6 and 7 both map to 6.
    // Codes outside 0 to 7 return false and set OtherFailure.
    const int expected[] = {0, 4, 5, 1, 2, 3, 6, 6};
    for (int code = 0; code < 8; ++code) {
        DownloadFinishedResult wire{};
        EXPECT_TRUE(ToWireResult(code, wire)) << code;
        EXPECT_EQ(static_cast<int>(wire), expected[code]) << code;
    }
    for (const int code : {-1, 8, 1000}) {
        DownloadFinishedResult wire{};
        EXPECT_FALSE(ToWireResult(code, wire)) << code;
        EXPECT_EQ(wire, DownloadFinishedResult::OtherFailure);
    }
}

TEST(ProtocolCodes, UploadResultsMapToWire)
{
    // Twelve internal codes; 8 and 9 both map to 5. Codes outside 0 to 11 return false and set
    // OtherFailure.
    const int expected[] = {0, 3, 4, 8, 1, 2, 6, 7, 5, 5, 9, 10};
    for (int code = 0; code < 12; ++code) {
        UploadFinishedResult wire{};
        EXPECT_TRUE(ToWireResult(code, wire)) << code;
        EXPECT_EQ(static_cast<int>(wire), expected[code]) << code;
    }
    for (const int code : {-5, 12}) {
        UploadFinishedResult wire{};
        EXPECT_FALSE(ToWireResult(code, wire)) << code;
        EXPECT_EQ(wire, UploadFinishedResult::OtherFailure);
    }
}

TEST(ProtocolCodes, ClientQueueNames)
{
    // The id is zero-padded to eight digits after "HV_". 4242 becomes "HV_00004242", 11
    // characters, which fills the 12-byte name field with room for its NUL.
    EXPECT_EQ(FormatClientQueueName(4242), "HV_00004242");
    EXPECT_EQ(FormatClientQueueName(12345678), "HV_12345678");
}
