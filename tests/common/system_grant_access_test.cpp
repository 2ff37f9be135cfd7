#include <cstdlib>
#include <fstream>
#include <string>

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

// Root may do anything whatever the modes say: the grant is checked as "nobody", which
// can only change what it owns and only to a group it belongs to ("nogroup").
class GrantUsersFullAccessTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to run the check as an unprivileged user";
        }
        const passwd* nobody = ::getpwnam("nobody");
        const group* nogroup = ::getgrnam("nogroup");
        ASSERT_TRUE(nobody && nogroup);
        m_Nobody = nobody->pw_uid;
        m_NoGroup = nogroup->gr_gid;
    }

    void Make(const fs::path& path, mode_t mode, bool directory = false)
    {
        if (directory) {
            fs::create_directory(path);
        } else {
            std::ofstream(path.string()) << "data";
        }
        ASSERT_EQ(0, ::chmod(path.c_str(), mode));
        ASSERT_EQ(0, ::lchown(path.c_str(), m_Nobody, 0));
    }

    int RunAsNobody(const fs::path& path)
    {
        const std::string command = "runuser -u nobody -- env HV_USERS_GROUP=nogroup " +
                                    std::string(HV_GRANT_ACCESS_HELPER) + " '" + path.string() +
                                    "'";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    struct stat Status(const fs::path& path)
    {
        struct stat status
        {
        };
        EXPECT_EQ(0, ::lstat(path.c_str(), &status)) << path;
        return status;
    }

    ScratchFolder m_Folder;
    uid_t m_Nobody = 0;
    gid_t m_NoGroup = 0;
};

TEST_F(GrantUsersFullAccessTest, OpensTreeToGroupWithoutFollowingLinks)
{
    const fs::path outside = m_Folder.path() / "outside";
    fs::create_directory(outside);
    std::ofstream((outside / "target").string()) << "secret";
    ASSERT_EQ(0, ::chmod((outside / "target").c_str(), 0600));

    const fs::path root = m_Folder.path() / "package ü";
    Make(root, 0755, true);
    Make(root / "terrain", 0700, true);
    Make(root / "terrain" / "height.bin", 0600);
    Make(root / "run.sh", 0744);
    fs::create_symlink(outside / "target", root / "link");
    fs::create_directory_symlink(outside, root / "terrain" / "dirlink");
    ASSERT_EQ(0, ::lchown((root / "link").c_str(), m_Nobody, 0));

    ASSERT_EQ(0, RunAsNobody(root));

    const struct
    {
        fs::path path;
        mode_t mode;
    } expected[] = {{root, 02775},
                    {root / "terrain", 02770},
                    {root / "terrain" / "height.bin", 0660},
                    {root / "run.sh", 0774}};
    for (const auto& e : expected) {
        const struct stat status = Status(e.path);
        EXPECT_EQ(e.mode, status.st_mode & 07777) << e.path;
        EXPECT_EQ(m_NoGroup, status.st_gid) << e.path;
    }
    // Links and what they point to are left alone.
    EXPECT_EQ(0u, Status(root / "link").st_gid);
    EXPECT_EQ(0600u, Status(outside / "target").st_mode & 07777);
    EXPECT_EQ(0u, Status(outside / "target").st_gid);
    EXPECT_EQ(0u, Status(outside).st_gid);
}

TEST_F(GrantUsersFullAccessTest, FailsOnWhatTheCallerMayNotChange)
{
    const fs::path root = m_Folder.path() / "package";
    Make(root, 0755, true);
    std::ofstream((root / "foreign").string()) << "owned by root";
    EXPECT_EQ(1, RunAsNobody(root));
    EXPECT_EQ(1, RunAsNobody(m_Folder.path() / "missing"));
}

} // namespace
