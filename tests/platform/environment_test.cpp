/*
 * Checks that ExpandEnvironmentStrings replaces %NAME% with the value of a set variable, empty
 * values included, and leaves unset or differently cased names and stray percent signs as written.
 */
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "tests/platform/registry_sandbox.h"

using hv::platform::ExpandEnvironmentStrings;

TEST(ExpandEnvironmentStrings, ReplacesSetVariablesOnly)
{
    ScopedEnvironment set("HV_TEST_FOLDER", std::string("/srv/ä b"));
    ScopedEnvironment empty("HV_TEST_EMPTY", std::string());
    ScopedEnvironment unset("HV_TEST_UNSET", std::nullopt);
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"%HV_TEST_FOLDER%", "/srv/ä b"},
        {"%HV_TEST_FOLDER%/ipc/%HV_TEST_FOLDER%", "/srv/ä b/ipc//srv/ä b"},
        {"a%HV_TEST_EMPTY%b", "ab"},
        {"%HV_TEST_UNSET%/x", "%HV_TEST_UNSET%/x"},
        {"%HV_TEST_UNSET%HV_TEST_FOLDER%", "%HV_TEST_UNSET%HV_TEST_FOLDER%"},
        {"100%", "100%"},
        {"50% of %HV_TEST_FOLDER", "50% of %HV_TEST_FOLDER"},
        {"%%HV_TEST_FOLDER%", "%/srv/ä b"},
        {"%hv_test_folder%", "%hv_test_folder%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, ExpandEnvironmentStrings(c.in)) << c.in;
    }
}
