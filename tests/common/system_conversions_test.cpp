#include <clocale>
#include <string>

#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "tests/platform/registry_sandbox.h"

namespace {

// The conversions are UTF-8 whatever the locale says; a service often runs with no LANG.
class ConversionsWithoutLocale : public testing::Test
{
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
    void TearDown() override { std::setlocale(LC_NUMERIC, "C"); }
    ScopedEnvironment m_Lang{"LANG", std::nullopt};
    ScopedEnvironment m_All{"LC_ALL", std::nullopt};
};

TEST_F(ConversionsWithoutLocale, NarrowToWideTable)
{
    const struct
    {
        std::string narrow;
        std::wstring wide;
    } cases[] = {
        {"", L""},
        {"plain", L"plain"},
        {"Grüße \xE2\x82\xAC", L"Gr\u00FC\u00DFe \u20AC"},
        {"\xF0\x9F\x97\xBA map", L"\U0001F5FA map"},
        {"a\xFF"
         "b",
         L"a\uFFFDb"},
        {"\xC3", L"\uFFFD"},
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},
        // Input ends at its first NUL.
        {std::string("ab\0cd", 5), L"ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.wide, NarrowToWide(c.narrow)) << c.narrow;
        EXPECT_EQ(c.wide, Utf8ToWide(c.narrow)) << c.narrow;
    }
}

TEST_F(ConversionsWithoutLocale, WideToNarrowTable)
{
    const struct
    {
        std::wstring wide;
        std::string narrow;
    } cases[] = {
        {L"", ""},
        {L"Gr\u00FC\u00DFe", "Grüße"},
        {L"\U0001F5FA", "\xF0\x9F\x97\xBA"},
        {std::wstring(1, static_cast<wchar_t>(0xD800)), "\xEF\xBF\xBD"},
        {std::wstring(1, static_cast<wchar_t>(0x110000)), "\xEF\xBF\xBD"},
        {std::wstring(L"ab\0cd", 5), "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.narrow, WideToNarrow(c.wide));
    }
}

TEST_F(ConversionsWithoutLocale, NothingOnTheErrorStream)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(L"", NarrowToWide(""));
    EXPECT_EQ("", WideToNarrow(L""));
    EXPECT_EQ(L"\uFFFD", Utf8ToWide("\xFF"));
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

} // namespace
