// A file put under a name in one step, whatever stood there: the entry that stood there is
// moved aside without being followed and removed, or put back when the caller asks for it. A
// file of this user is closed to everyone else before it goes, so a link kept elsewhere opens
// nothing; a folder can be handed on and removed beside the caller, a block of names at a
// time, within the time its removal was given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "platform/entry_placement.h"
#include "platform/entry_removal.h"
#include "platform/unique_fd.h"
#include "tests/support/file_text.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;
using hv::platform::CAsideRemoval;
using hv::platform::DisplacedEntry;
using hv::platform::UniqueFd;
using namespace std::chrono_literals;

namespace {

// Fixture shared by every placement test: SetUp makes the folder "shared" under a scratch root,
// opens a descriptor to it and creates an unnamed file in it holding "new", and the tests pass
// both descriptors to PlaceFileAt as the target folder and the file to place.
class EntryPlacement : public testing::Test
{
protected:
    fs::path Folder() const { return m_Root.path() / "shared"; }
    fs::path Name() const { return Folder() / "name"; }

    void SetUp() override
    {
        fs::create_directories(Folder());
        m_Folder = UniqueFd(::open(Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(m_Folder);
        // O_TMPFILE gives the file no name in the folder, so the file only shows in
        // EntriesInFolder once placement names it, and linkat through /proc/self/fd can name it
        // later.
        m_File = UniqueFd(::open(Folder().c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
        ASSERT_TRUE(m_File);
        ASSERT_EQ(::write(m_File.get(), "new", 3), 3);
    }

    // Whether the name leads to the file that was placed.
    bool NameLeadsToFile() const
    {
        struct stat named
        {
        };
        struct stat file
        {
        };
        // lstat does not follow a link at the name, so a link that points at the file still gives
        // the link's own inode and the check fails; matching both inode and device is needed
        // because inode numbers repeat across filesystems.
        return ::lstat(Name().c_str(), &named) == 0 && ::fstat(m_File.get(), &file) == 0 &&
               named.st_ino == file.st_ino && named.st_dev == file.st_dev;
    }

    // A folder of `files` empty files and one sub-folder with one more.
    static void MakeWideFolder(const fs::path& at, int files)
    {
        fs::create_directories(at / "inner");
        WriteFileText(at / "inner" / "x", "x");
        for (int file = 0; file < files; ++file) {
            WriteFileText(at / ("f" + std::to_string(file)), "");
        }
    }

    // Counts every entry of the shared folder, hidden names included, so an aside or temporary
    // name left behind raises the count above 1.
    std::size_t EntriesInFolder() const
    {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()));
    }

    ScratchFolder m_Root;
    UniqueFd m_Folder;
    UniqueFd m_File;
};

// One case of what stands at the name before the file is placed, built by make at the name with a
// file outside the shared folder to point at.
struct Standing
{
    const char* name;
    void (*make)(const fs::path& at, const fs::path& outside);
    mode_t type; // S_IFMT of what stood there, 0 for nothing
};

// The link cases point outside the shared folder, so following them while removing would change
// "outside" or the folder that holds it.
const Standing kStanding[] = {
    {"Nothing", [](const fs::path&, const fs::path&) {}, 0},
    {"FolderTree",
     [](const fs::path& at, const fs::path&) {
         fs::create_directories(at / "a" / "b");
         WriteFileText(at / "a" / "b" / "x", "x");
     },
     S_IFDIR},
    {"LinkToAFileOutside",
     [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); }, S_IFLNK},
    {"LinkToAFolderOutside",
     [](const fs::path& at, const fs::path& outside) {
         // The parent of "outside" is the scratch root, which also holds the shared folder, so a
         // removal that followed this link would delete the file being placed as well.
         fs::create_symlink(outside.parent_path(), at);
     },
     S_IFLNK},
    {"Fifo", [](const fs::path& at, const fs::path&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
     S_IFIFO},
    {"AFile", [](const fs::path& at, const fs::path&) { WriteFileText(at, "old"); }, S_IFREG},
};

class EntryPlacementOver : public EntryPlacement, public testing::WithParamInterface<Standing>
{
};

} // namespace

TEST_P(EntryPlacementOver, TheFileTakesTheNameAndWhatStoodThereIsRemovedUnfollowed)
{
    const fs::path outside = m_Root.path() / "outside";
    WriteFileText(outside, "keep");
    GetParam().make(Name(), outside);

    DisplacedEntry displaced;
    std::string reason;
    // An empty temporary name means the file has no name yet and is linked straight from its
    // descriptor.
    ASSERT_TRUE(
        hv::platform::PlaceFileAt(m_Folder.get(), m_File.get(), "", "name", displaced, reason))
        << reason;
    EXPECT_TRUE(NameLeadsToFile());
    // The Nothing case has type 0, so present must be false exactly for it and true for every
    // other case.
    EXPECT_EQ(displaced.present, GetParam().type != 0);
    if (displaced.present) {
        EXPECT_EQ(displaced.status.st_mode & S_IFMT, GetParam().type);
    }
    EXPECT_EQ(displaced.leftOver, "");
    // With leftOver empty and a single entry, the aside entry was removed whole and nothing but
    // "name" remains.
    EXPECT_EQ(EntriesInFolder(), 1U);
    // "keep" still in the outside file proves neither link was followed.
    EXPECT_EQ(ReadFileText(outside), "keep");
}

// The generator names each instance after Standing.name, so a failure reads as, for example,
// FolderTree.
INSTANTIATE_TEST_SUITE_P(Standing, EntryPlacementOver, testing::ValuesIn(kStanding),
                         [](const testing::TestParamInfo<Standing>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(EntryPlacement, WhatTheCallerKeepsIsPutBackAndTheFileLeavesNoName)
{
    WriteFileText(Name(), "held");
    DisplacedEntry displaced;
    std::string reason;
    EXPECT_FALSE(hv::platform::PlaceFileAt(m_Folder.get(), m_File.get(), "", "name", displaced,
                                           reason, [](int, const std::string&) { return true; }));
    EXPECT_TRUE(displaced.restored);
    EXPECT_EQ(reason, "'name' is in use");
    EXPECT_EQ(ReadFileText(Name()), "held");
    // A single entry means the restored "name" is all that remains: the placed file got no name
    // and no aside name is left.
    EXPECT_EQ(EntriesInFolder(), 1U);
}

TEST_F(EntryPlacement, AFileWithATemporaryNameIsRenamedToItsPlace)
{
    const std::string temporary = hv::platform::PrivateTemporaryName();
    // rfind at position 0 checks only that the name starts with the prefix.
    ASSERT_EQ(temporary.rfind(".HV_place_", 0), 0U);
    // Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW gives the unnamed file a name, standing in
    // for a file that already sits under its temporary name.
    const std::string self = "/proc/self/fd/" + std::to_string(m_File.get());
    ASSERT_EQ(
        ::linkat(AT_FDCWD, self.c_str(), m_Folder.get(), temporary.c_str(), AT_SYMLINK_FOLLOW), 0);
    // A folder with content stands at the target name, so the rename has to move a non-empty
    // folder aside.
    fs::create_directories(Name() / "inner");
    DisplacedEntry displaced;
    std::string reason;
    ASSERT_TRUE(hv::platform::PlaceFileAt(m_Folder.get(), m_File.get(), temporary, "name",
                                          displaced, reason))
        << reason;
    EXPECT_TRUE(NameLeadsToFile());
    EXPECT_TRUE(displaced.present);
    // One entry shows the temporary name was consumed by the rename and the displaced folder is
    // gone.
    EXPECT_EQ(EntriesInFolder(), 1U);
}

TEST_F(EntryPlacement, AnOwnFileTakenOutOfTheNameIsClosedBeforeItGoes)
{
    WriteFileText(Name(), "old");
    // Group read and write bits on the old file, plus a second hard link outside the shared
    // folder, let the test see through "kept" what happened to it before removal.
    ASSERT_EQ(::chmod(Name().c_str(), 0660), 0);
    const fs::path kept = m_Root.path() / "kept";
    ASSERT_EQ(::link(Name().c_str(), kept.c_str()), 0);
    DisplacedEntry displaced;
    std::string reason;
    ASSERT_TRUE(
        hv::platform::PlaceFileAt(m_Folder.get(), m_File.get(), "", "name", displaced, reason))
        << reason;
    struct stat status
    {
    };
    ASSERT_EQ(::stat(kept.c_str(), &status), 0);
    // The kept link now shows mode 0600 and a link count of 1: group access was taken away before
    // the name was removed, so the other link opens nothing to the group.
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    EXPECT_EQ(status.st_nlink, 1U);
}

TEST_F(EntryPlacement, AFolderIsHandedOnAndRemovedBesideTheCaller)
{
    // 5000 files make removal long enough that it is worth doing beside the caller.
    MakeWideFolder(Name(), 5000);
    CAsideRemoval removal(60s);
    std::promise<std::string> done;
    DisplacedEntry displaced;
    std::string reason;
    ASSERT_TRUE(
        hv::platform::PlaceFileAt(m_Folder.get(), m_File.get(), "", "name", displaced, reason, {},
                                  [&](int folder, const std::string& aside) {
                                      // The handler gets the folder descriptor and the aside name
                                      // and queues them with CAsideRemoval, whose callback reports
                                      // the text of whatever was left over.
                                      removal.Add(folder, aside, [&](const std::string& leftOver) {
                                          done.set_value(leftOver);
                                      });
                                  }))
        << reason;
    // handedOn means the aside folder was passed to the handler rather than removed during the
    // call.
    EXPECT_TRUE(displaced.handedOn);
    auto left = done.get_future();
    // Waiting at most 60 seconds keeps the test from hanging if the callback never runs.
    ASSERT_EQ(left.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(left.get(), "");
    EXPECT_EQ(EntriesInFolder(), 1U);
}

TEST_F(EntryPlacement, WhatIsLeftWhenTheTimeIsUpStaysAndIsReported)
{
    // The name carries the same prefix as PrivateTemporaryName, as an aside entry would.
    const std::string aside = ".HV_place_0000000000000001";
    MakeWideFolder(Folder() / aside, 10);
    // A time of zero means removal is out of time at once, so the folder cannot be removed.
    CAsideRemoval removal(0s);
    std::promise<std::string> done;
    removal.Add(m_Folder.get(), aside,
                [&](const std::string& leftOver) { done.set_value(leftOver); });
    auto left = done.get_future();
    ASSERT_EQ(left.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(left.get(), "left as '" + aside + "': '" + aside +
                              "' was not removed in the time given to removals");
    // The report names the aside entry, and the folder is left standing rather than removed in
    // part.
    EXPECT_TRUE(fs::exists(Folder() / aside));
}
