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

// Root may do anything whatever the modes say: the grant is checked as an unprivileged user,
// which can only change what it owns and only to a group it belongs to. Run as root, the test
// grants as "nobody" to "nogroup"; run as any other user, it grants as that user to its own
// primary group.
class GrantUsersFullAccessTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_AsRoot = ::geteuid() == 0;
        if (m_AsRoot) {
            const passwd* nobody = ::getpwnam("nobody");
            const group* nogroup = ::getgrnam("nogroup");
            ASSERT_TRUE(nobody && nogroup);
            m_Nobody = nobody->pw_uid;
            m_NoGroup = nogroup->gr_gid;
            m_GroupName = nogroup->gr_name;
        } else {
            const group* own = ::getgrgid(::getegid());
            ASSERT_TRUE(own);
            m_Nobody = ::geteuid();
            m_NoGroup = own->gr_gid;
            m_GroupName = own->gr_name;
        }
    }

    // Gives a test entry to the unprivileged user (as root; otherwise it is its own already).
    void Own(const fs::path& path)
    {
        if (m_AsRoot) {
            ASSERT_EQ(0, ::lchown(path.c_str(), m_Nobody, 0)) << path;
        }
    }

    void Make(const fs::path& path, mode_t mode, bool directory = false)
    {
        if (directory) {
            fs::create_directory(path);
        } else {
            std::ofstream(path.string()) << "data";
        }
        ASSERT_EQ(0, ::chmod(path.c_str(), mode));
        Own(path);
    }

    int RunAsNobody(const fs::path& path)
    {
        // $HV_GRANT_ACCESS_HELPER: a copy of the helper that an unprivileged user can reach.
        const char* helper = std::getenv("HV_GRANT_ACCESS_HELPER");
        const std::string command = std::string(m_AsRoot ? "runuser -u nobody -- " : "") +
                                    "env HV_USERS_GROUP=" + m_GroupName + " " +
                                    (helper ? helper : HV_GRANT_ACCESS_HELPER) + " '" +
                                    path.string() + "'";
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
    bool m_AsRoot = false;
    uid_t m_Nobody = 0;
    gid_t m_NoGroup = 0;
    std::string m_GroupName;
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
    // Files the service itself cannot read are opened to the group all the same.
    Make(root / "terrain" / "write-only.bin", 0200);
    Make(root / "locked.bin", 0000);
    fs::create_symlink(outside / "target", root / "link");
    fs::create_directory_symlink(outside, root / "terrain" / "dirlink");
    Own(root / "link");
    const struct stat linkBefore = Status(root / "link");
    const struct stat targetBefore = Status(outside / "target");
    const struct stat outsideBefore = Status(outside);

    ASSERT_EQ(0, RunAsNobody(root));

    const struct
    {
        fs::path path;
        mode_t mode;
    } expected[] = {{root, 02775},
                    {root / "terrain", 02770},
                    {root / "terrain" / "height.bin", 0660},
                    {root / "run.sh", 0774},
                    {root / "terrain" / "write-only.bin", 0260},
                    {root / "locked.bin", 0060}};
    for (const auto& e : expected) {
        const struct stat status = Status(e.path);
        EXPECT_EQ(e.mode, status.st_mode & 07777) << e.path;
        EXPECT_EQ(m_NoGroup, status.st_gid) << e.path;
    }
    // Links and what they point to are left alone.
    EXPECT_EQ(linkBefore.st_gid, Status(root / "link").st_gid);
    EXPECT_EQ(0600u, Status(outside / "target").st_mode & 07777);
    EXPECT_EQ(targetBefore.st_gid, Status(outside / "target").st_gid);
    EXPECT_EQ(outsideBefore.st_gid, Status(outside).st_gid);
    EXPECT_EQ(outsideBefore.st_mode, Status(outside).st_mode);
}

TEST_F(GrantUsersFullAccessTest, FailsOnWhatTheCallerMayNotChange)
{
    fs::path foreign = "/etc/passwd"; // an unprivileged user can create nothing foreign
    if (m_AsRoot) {
        foreign = m_Folder.path() / "package";
        Make(foreign, 0755, true);
        std::ofstream((foreign / "foreign").string()) << "owned by root";
    }
    ASSERT_NE(Status(m_AsRoot ? foreign / "foreign" : foreign).st_uid, m_Nobody);
    EXPECT_EQ(1, RunAsNobody(foreign));
    EXPECT_EQ(1, RunAsNobody(m_Folder.path() / "missing"));
}

} // namespace
