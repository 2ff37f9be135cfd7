/*
 * Checks the UTF-8 and UTF-16 converters in both directions on a small table, including a
 * four-byte sequence that becomes a surrogate pair and broken input that turns into U+FFFD, and
 * checks that after PlatformInit boost paths convert through UTF-8 even under the C locale.
 */
#include <clocale>

#include <gtest/gtest.h>

#include <boost/filesystem/path.hpp>

#include "platform/utf8.h"

using namespace hv::platform;

TEST(Utf16, WireTextTable)
{
    const struct
    {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"Grüße", u"Gr\u00FC\u00DFe"},
        {"\xF0\x9F\x97\xBA", std::u16string{0xD83D, 0xDDFA}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.utf16, Utf8ToUtf16(c.utf8)) << c.utf8;
        EXPECT_EQ(c.utf8, ToUtf8(c.utf16)) << c.utf8;
    }
    // Unpaired surrogates and invalid bytes become U+FFFD.
    EXPECT_EQ("\xEF\xBF\xBD"
              "a",
              ToUtf8(std::u16string{0xDDFA, u'a'}));
    EXPECT_EQ("a\xEF\xBF\xBD", ToUtf8(std::u16string{u'a', 0xD83D}));
    EXPECT_EQ(u"\uFFFD\uFFFDx", Utf8ToUtf16("\xF0\x9Fx"));
}

// The test main has run PlatformInit: paths convert through UTF-8 under the C locale.
TEST(PlatformInit, PathsConvertThroughUtf8UnderTheCLocale)
{
    // With every category at C, a locale-based codec could not convert the non-ASCII characters
    // below; the checks pass only if conversion does not depend on it.
    std::setlocale(LC_ALL, "C");
    const boost::filesystem::path wide(L"/srv/Grüße/\U0001F5FA");
    EXPECT_EQ("/srv/Grüße/\xF0\x9F\x97\xBA", wide.string());
    EXPECT_EQ(L"/srv/Grüße/\U0001F5FA",
              boost::filesystem::path("/srv/Grüße/\xF0\x9F\x97\xBA").wstring());
    std::setlocale(LC_NUMERIC, "C");
}
