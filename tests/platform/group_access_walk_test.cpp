// The group-access walk over trees that a member of the group, or the tree's own shape, makes
// hard: a file with another link outside the tree, a tree deeper than the descriptors a
// process may hold, and entries the walker cannot change in the middle of a tree.
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "platform/group_access.h"
#include "platform/unique_fd.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/unprivileged_child.h"

namespace fs = boost::filesystem;
using hv::platform::GrantGroupAccessAt;
using hv::platform::GroupGrant;
using hv::platform::UniqueFd;

namespace {

struct stat Status(const fs::path& path)
{
    struct stat status
    {
    };
    EXPECT_EQ(0, ::lstat(path.c_str(), &status)) << path;
    return status;
}

// A group the test may give files to: as root any group, otherwise the test user's own.
std::string TestGroup()
{
    const group* entry = ::geteuid() == 0 ? ::getgrnam("nogroup") : nullptr;
    if (!entry) {
        entry = ::getgrgid(::getegid());
    }
    return entry ? entry->gr_name : "";
}

gid_t GroupId(const std::string& name)
{
    const group* entry = ::getgrnam(name.c_str());
    return entry ? entry->gr_gid : static_cast<gid_t>(-1);
}

GroupGrant Grant(const fs::path& root, const std::string& group)
{
    const UniqueFd fd(::open(root.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    EXPECT_TRUE(fd) << root;
    return GrantGroupAccessAt(fd.get(), group, root.string());
}

void WriteFile(const fs::path& path)
{
    std::ofstream(path.string()) << "data";
}

// Lowers the soft limit of open descriptors to what is open now plus `spare`, for its lifetime.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(rlim_t spare)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_Saved);
        rlim_t open = 0;
        for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator();
             ++it) {
            ++open;
        }
        rlimit lowered = m_Saved;
        lowered.rlim_cur = open + spare;
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_Saved); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit m_Saved{};
};

} // namespace

TEST(GroupAccessWalk, FileWithAnotherLinkIsLeftAloneAndCounted)
{
    ScratchFolder scratch;
    const std::string group = TestGroup();
    const fs::path root = scratch.path() / "package";
    fs::create_directories(root / "terrain");
    WriteFile(root / "terrain" / "linked.bin");
    WriteFile(root / "plain.bin");
    ASSERT_EQ(0, ::chmod((root / "terrain" / "linked.bin").c_str(), 0600));
    fs::create_hard_link(root / "terrain" / "linked.bin", scratch.path() / "outside.bin");
    const struct stat before = Status(scratch.path() / "outside.bin");

    const GroupGrant grant = Grant(root, group);
    EXPECT_TRUE(grant.Complete());
    EXPECT_EQ(grant.linkedFiles, 1u);
    const struct stat after = Status(scratch.path() / "outside.bin");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(Status(root / "plain.bin").st_gid, GroupId(group));
    EXPECT_EQ(Status(root / "plain.bin").st_mode & 0060, 0060u);
    EXPECT_EQ(Status(root / "terrain").st_mode & 02070, 02070u);
}

TEST(GroupAccessWalk, TreeDeeperThanTheDescriptorLimitIsOpenedWhole)
{
    ScratchFolder scratch;
    const std::string group = TestGroup();
    const fs::path root = scratch.path() / "package";
    fs::create_directory(root);
    // Built from descriptors: the path of the deepest folder is longer than a path may be.
    constexpr int kDepth = 300;
    {
        UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (int level = 0; level < kDepth; ++level) {
            ASSERT_EQ(0, ::mkdirat(folder.get(), "level", 0755));
            const UniqueFd file(
                ::openat(folder.get(), "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            ASSERT_TRUE(file);
            folder = UniqueFd(::openat(folder.get(), "level", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            ASSERT_TRUE(folder);
        }
    }
    GroupGrant grant;
    {
        const DescriptorLimit limit(48);
        grant = Grant(root, group);
    }
    EXPECT_TRUE(grant.Complete()) << grant.failed << " failed, the first " << grant.firstFailed;
    UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int level = 0; level <= kDepth && folder; ++level) {
        struct stat status
        {
        };
        ASSERT_EQ(0, ::fstat(folder.get(), &status));
        EXPECT_EQ(status.st_mode & 07777, 02775u) << "level " << level;
        EXPECT_EQ(status.st_gid, GroupId(group)) << "level " << level;
        if (level < kDepth) {
            ASSERT_EQ(0, ::fstatat(folder.get(), "file", &status, 0));
            EXPECT_EQ(status.st_mode & 07777, 0664u) << "level " << level;
            folder = UniqueFd(::openat(folder.get(), "level", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
    }
}

// As an unprivileged walker (root walks as "nobody"): an entry it may not change, in the
// middle of the tree, is counted and named, and everything else, the top folder last, is done.
TEST(GroupAccessWalk, EntriesThatCannotBeChangedArePassedAndReported)
{
    const bool asRoot = ::geteuid() == 0;
    const std::optional<Credentials> nobody = NobodyIn("");
    if (asRoot && !nobody) {
        GTEST_SKIP() << "no user \"nobody\" or group \"nogroup\"";
    }
    ScratchFolder scratch;
    const std::string group = TestGroup();
    const fs::path root = scratch.path() / "package";
    const std::vector<fs::path> folders = {root, root / "a", root / "a" / "locked", root / "z"};
    for (const fs::path& folder : folders) {
        fs::create_directory(folder);
        WriteFile(folder / "file");
    }
    // Not listable by its owner: its content cannot be reached.
    ASSERT_EQ(0, ::chmod((root / "a" / "locked").c_str(), 0300));
    if (asRoot) {
        ASSERT_EQ(0, ::chmod(scratch.path().c_str(), 0755));
        for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
            ASSERT_EQ(0, ::lchown(it->path().c_str(), nobody->uid, static_cast<gid_t>(-1)));
        }
        ASSERT_EQ(0, ::lchown(root.c_str(), nobody->uid, static_cast<gid_t>(-1)));
        // Root's own file, which nobody may change.
        WriteFile(root / "a" / "foreign");
    }

    // As root the walk runs in a child as "nobody" (this test runs no threads), and its counts
    // come back through a pipe.
    const auto walk = [&] {
        const GroupGrant grant = Grant(root, group);
        return std::to_string(grant.top) + " " + std::to_string(grant.failed) + " " +
               grant.firstFailed;
    };
    std::string report;
    if (asRoot) {
        int channel[2];
        ASSERT_EQ(0, ::pipe(channel));
        UnprivilegedChild child(*nobody, [&] {
            const std::string text = walk();
            return ::write(channel[1], text.data(), text.size()) ==
                           static_cast<ssize_t>(text.size())
                       ? 0
                       : 3;
        });
        ::close(channel[1]);
        char buffer[4096];
        for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
            report.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(channel[0]);
        ASSERT_EQ(child.Wait(std::chrono::seconds(20)), std::optional<int>(0));
    } else {
        report = walk();
    }

    const std::string lockedPath = (root / "a" / "locked").string();
    const std::string foreignPath = (root / "a" / "foreign").string();
    const std::size_t expectedFailures = asRoot ? 2 : 1;
    EXPECT_EQ(report.substr(0, 4), "1 " + std::to_string(expectedFailures) + " ") << report;
    const std::string first = report.size() > 4 ? report.substr(4) : "";
    EXPECT_TRUE(first == lockedPath || (asRoot && first == foreignPath)) << report;

    ::chmod(lockedPath.c_str(), 0700);
    for (const fs::path& folder : {root, root / "a", root / "z"}) {
        EXPECT_EQ(Status(folder).st_mode & 02070, 02070u) << folder;
        EXPECT_EQ(Status(folder).st_gid, GroupId(group)) << folder;
        EXPECT_EQ(Status(folder / "file").st_gid, GroupId(group)) << folder;
    }
    EXPECT_EQ(Status(root / "a" / "locked" / "file").st_mode & 0020, 0u);
    if (asRoot) {
        EXPECT_EQ(Status(root / "a" / "foreign").st_gid, 0u);
    }
}
