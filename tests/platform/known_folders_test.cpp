/*
 * Checks how the folder lookups read the environment. XDG_STATE_HOME and XDG_CONFIG_HOME replace
 * the defaults under HOME only when they hold an absolute path, so unset, relative and empty
 * values all fall back. HomeFolder still yields an absolute path when HOME is unset.
 */
#include <gtest/gtest.h>

#include "platform/known_folders.h"
#include "tests/platform/registry_sandbox.h"

using namespace hv::platform;

TEST(KnownFolders, XdgVariablesCountOnlyWhenAbsolute)
{
    ScopedEnvironment home("HOME", std::string("/home/someone"));
    const struct
    {
        std::optional<std::string> state;
        std::optional<std::string> config;
        const char* programData;
        const char* userConfig;
    } cases[] = {
        {std::nullopt, std::nullopt, "/home/someone/.local/state", "/home/someone/.config"},
        {std::string("/var/state"), std::string("/etc/user"), "/var/state", "/etc/user"},
        {std::string("relative"), std::string(""), "/home/someone/.local/state",
         "/home/someone/.config"},
    };
    for (const auto& c : cases) {
        ScopedEnvironment state("XDG_STATE_HOME", c.state);
        ScopedEnvironment config("XDG_CONFIG_HOME", c.config);
        EXPECT_EQ(c.programData, ProgramDataFolder().string());
        EXPECT_EQ(c.userConfig, UserConfigFolder().string());
    }
}

TEST(KnownFolders, HomeFallsBackToTheAccount)
{
    // With HOME removed, the folder has to come from the account. Only its absoluteness is
    // checked, since the folder differs from machine to machine.
    ScopedEnvironment home("HOME", std::nullopt);
    EXPECT_TRUE(HomeFolder().is_absolute());
}
