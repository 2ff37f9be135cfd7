#include <cstring>

#include <gtest/gtest.h>

#include "common/system/gameversion.h"
#include "tests/support/capturing_logger.h"

namespace {

constexpr std::uint32_t Word(std::uint32_t high, std::uint32_t low)
{
    return high << 16 | low;
}

TEST(ComputeGameVersion, Table)
{
    const struct
    {
        std::uint32_t words[4];
        double value;
        const char* text;
    } cases[] = {
        {{Word(45, 0), Word(0, 0), Word(0, 0), Word(0, 0)}, 45.0, "45.000"},
        {{Word(2, 5), Word(3, 7), Word(0, 1), Word(2, 3)}, 2.537123, "2.537.123"},
        // The high word of the file version's first half does not count.
        {{Word(1, 0), Word(0, 0), Word(9, 0), Word(0, 0)}, 1.0, "1.000"},
        {{Word(1, 2), Word(0, 0), Word(0, 0), Word(0, 1)}, 1.200001, "1.200.001"},
        // 0.035 * 1000 is 34.999... in binary floating point: the text still says 035.
        {{Word(4, 1), Word(0, 0), Word(0, 0), Word(3, 5)}, 4.100035, "4.100.035"},
        {{0, 0, 0, 0}, 0.0, "0.000"},
    };
    for (const auto& c : cases) {
        CGameVersion version;
        ComputeGameVersion(c.words[0], c.words[1], c.words[2], c.words[3], version);
        EXPECT_STREQ(c.text, version.GetGameVersionString());
        EXPECT_FLOAT_EQ(static_cast<float>(c.value), version.GetGameVersion()) << c.text;
    }
}

TEST(ComputeGameVersion, LargestWordsStayInsideTheText)
{
    CGameVersion version;
    ComputeGameVersion(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, version);
    EXPECT_LT(std::strlen(version.GetGameVersionString()), sizeof version.text);
    EXPECT_STREQ("72816.659.7274385", version.GetGameVersionString());
}

TEST(CGameVersion, ProgramVersionIs45WithoutAssertion)
{
    ScopedCapturingLog log;
    const CGameVersion version;
    EXPECT_EQ(45.0f, version.GetGameVersion());
    EXPECT_STREQ("45.000", version.GetGameVersionString());
    EXPECT_TRUE(log->Lines().empty());
}

} // namespace
