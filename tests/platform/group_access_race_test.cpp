// The group-access walk against a group member who swaps entries of the tree for links to a
// file outside it while the walk runs: nothing outside the tree may change.
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "platform/group_access.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

TEST(GroupAccessRace, LinksSwappedInDuringTheWalkReachNothingOutsideTheTree)
{
    if (::geteuid() != 0 || !::getgrnam("users")) {
        GTEST_SKIP() << "needs root and the group \"users\"";
    }
    ScratchFolder scratch;
    const fs::path victim = scratch.path() / "victim";
    std::ofstream(victim.string()) << "secret";
    ASSERT_EQ(0, ::chown(victim.c_str(), 0, 0));
    ASSERT_EQ(0, ::chmod(victim.c_str(), 0600));

    std::vector<fs::path> files;
    for (const char* folder : {"a", "b", "b/c"}) {
        fs::create_directories(scratch.path() / "tree" / folder);
        for (int i = 0; i < 40; ++i) {
            files.push_back(scratch.path() / "tree" / folder / ("f" + std::to_string(i)));
            std::ofstream(files.back().string()) << "data";
        }
    }
    // Each file is replaced by a link to the victim and back, each time in one rename.
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            for (const fs::path& file : files) {
                const std::string link = file.string() + ".link";
                const std::string plain = file.string() + ".plain";
                ::symlink(victim.c_str(), link.c_str());
                ::rename(link.c_str(), file.c_str());
                std::ofstream(plain) << "data";
                ::rename(plain.c_str(), file.c_str());
            }
        }
    });
    for (int round = 0; round < 3000; ++round) {
        hv::platform::GrantGroupAccess(scratch.path() / "tree", "users");
    }
    stop = true;
    swapper.join();

    struct stat status
    {
    };
    ASSERT_EQ(0, ::stat(victim.c_str(), &status));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_gid, 0u);
    EXPECT_EQ(status.st_uid, 0u);
}
