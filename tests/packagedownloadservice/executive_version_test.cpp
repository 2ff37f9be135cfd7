#include <gtest/gtest.h>

#include "packagedownloadservice/executive/versiontext.h"

TEST(ExecutiveVersionText, Table)
{
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        {"45.000", "Version 45"},
        {"4.1.0.2", "Version 4"},
        {"-3.7", "Version -3"},
        {"0.5", "Version 0"},
        {"beta 2", "beta 2"},
        {"", ""},
        {"inf", "inf"},
        {"nan", "nan"},
        {"1e30", "1e30"},
        {"-3e9", "-3e9"},
        {"2147483520", "Version 2147483520"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatVersionText(c.text), c.expected) << c.text;
    }
}
