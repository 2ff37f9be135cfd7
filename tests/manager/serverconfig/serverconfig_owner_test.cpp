// Saving "config.xml" keeps the file's owner, group and mode, so that the other members of its
// group can still edit it; a saving user who may not give files away rewrites it in place.
#include <csignal>
#include <thread>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "manager/serverconfiguration/serverconfigurationfile.h"
#include "tests/manager/serverconfig/serverconfig_testfiles.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

// Plain numeric ids: chown and setuid take numbers directly, so the test relies on none of them
// being named in the system's user or group lists.
constexpr uid_t OWNER = 4242;
constexpr gid_t GROUP = 4343;
constexpr uid_t GROUP_MEMBER = 4444;

// A failed stat is reported through EXPECT, and the zeroed struct is still returned so the checks
// that follow fail visibly.
struct stat StatOf(const fs::path& file)
{
    struct stat info
    {
    };
    EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
    return info;
}

// Runs the save in a child process under another user in the file's group; its exit code.
int SaveAsGroupMember(const fs::path& file)
{
    // The child drops its privileges, which cannot be regained, so this happens in a separate
    // process and the test process stays super-user.
    const pid_t child = ::fork();
    if (child == 0) {
        // Exit codes: 2 means the switch to the group member failed, 1 that the save threw, 0 that
        // it succeeded.
        int code = 2;
        // Groups are cleared and the gid set before setuid, because once the uid is no longer root
        // these calls are no longer permitted.
        if (::setgroups(0, nullptr) == 0 && ::setgid(GROUP) == 0 && ::setuid(GROUP_MEMBER) == 0) {
            try {
                ServerRecord server = FullServer();
                server.m_Name = "Saved by a group member";
                SaveServerConfiguration(Text(file), {server}, {});
                code = 0;
            } catch (const std::exception&) {
                code = 1;
            }
        }
        ::_exit(code);
    }
    int status = 0;
    // Polls up to 3000 times at 10 ms, about 30 s. A child still running then is killed and
    // counted as -1, as is one that ended by a signal.
    for (int tries = 0; tries < 3000; ++tries) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

class ServerConfigurationOwnership : public testing::Test
{
protected:
    void SetUp() override
    {
        // Giving a file to another user and switching to another uid both need root, so without it
        // the test is skipped.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "giving files to other users needs the super-user";
        }
        // The scratch folder is opened to everyone so the group member can reach the shared folder
        // inside it.
        fs::permissions(m_Folder.path(), fs::perms(0755));
        fs::create_directory(m_Shared);
        ASSERT_EQ(::chown(m_Shared.c_str(), OWNER, GROUP), 0);
        // 02775 sets the setgid bit, so new files there get GROUP. Group write lets its members
        // create and rename entries in the folder.
        fs::permissions(m_Shared, fs::perms(02775));
    }

    void WriteOwned(mode_t mode)
    {
        WriteText(m_File, "<configuration version=\"1\"/>");
        ASSERT_EQ(::chown(m_File.c_str(), OWNER, GROUP), 0);
        ASSERT_EQ(::chmod(m_File.c_str(), mode), 0);
    }

    void ExpectOwnedWith(mode_t mode)
    {
        const struct stat info = StatOf(m_File);
        EXPECT_EQ(info.st_uid, OWNER);
        EXPECT_EQ(info.st_gid, GROUP);
        EXPECT_EQ(info.st_mode & 07777, mode);
        // Exactly one entry in the shared folder: no temporary or backup file is left beside
        // config.xml.
        EXPECT_EQ(std::distance(fs::directory_iterator(m_Shared), fs::directory_iterator()), 1);
    }

    ScratchFolder m_Folder;
    fs::path m_Shared = m_Folder.path() / "shared";
    fs::path m_File = m_Shared / "config.xml";
};

} // namespace

TEST_F(ServerConfigurationOwnership, SavingKeepsOwnerGroupAndMode)
{
    // The modes include the setgid bit (02660) and owner-only access (0600), so all 07777 bits
    // must survive a save made as root.
    for (const mode_t mode : {mode_t(0664), mode_t(0640), mode_t(02660), mode_t(0600)}) {
        SCOPED_TRACE(mode);
        WriteOwned(mode);
        SaveServerConfiguration(Text(m_File), {FullServer()}, {});
        ExpectOwnedWith(mode);
        std::vector<ServerRecord> servers;
        DirectorySettings directories;
        LoadServerConfiguration(Text(m_File), servers, directories);
        EXPECT_EQ(servers, std::vector<ServerRecord>{FullServer()});
    }
}

// The group member may not chown. Yet the file must remain OWNER's with mode 0664, and the reload
// shows the member's record was written.
TEST_F(ServerConfigurationOwnership, GroupMemberSavesAndTheFileStaysTheOwners)
{
    WriteOwned(0664);
    ASSERT_EQ(SaveAsGroupMember(m_File), 0);
    ExpectOwnedWith(0664);
    std::vector<ServerRecord> servers;
    DirectorySettings directories;
    LoadServerConfiguration(Text(m_File), servers, directories);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].m_Name, "Saved by a group member");
}
