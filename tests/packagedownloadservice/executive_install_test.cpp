// Installing downloaded packages: extraction, verification, the move into the map package
// folder, registration, the messages and counters, and the follow-up of a delta.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <boost/filesystem.hpp>
#include <boost/uuid/random_generator.hpp>
#include <gtest/gtest.h>

#include "common/system/conversions.h"
#include "platform/group_access.h"
#include "tests/common/maploading_packages.h"
#include "tests/packagedownloadservice/executive_recording.h"

using namespace DAZodOravazore;
namespace fs = boost::filesystem;

namespace {

// Every folder and file of an installed package belongs to the users group, which may read
// and write it; folders are setgid, so that what members add stays in the group.
void ExpectOpenedToUsers(const fs::path& folder)
{
    // The users group must exist on every host; the lookup fails the check before the root test,
    // so even a non-root run checks at least this much.
    const group* users = ::getgrnam(hv::platform::UsersGroupName().c_str());
    ASSERT_TRUE(users);
    // Only root may hand any file to the group (CI runs as root).
    if (::geteuid() != 0) {
        return;
    }
    // The folder itself is checked along with every entry below it; lstat judges a symbolic link
    // by itself, not by its target.
    std::vector<fs::path> entries = {folder};
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        entries.push_back(it->path());
    }
    // The folder must hold at least one entry, so an empty folder cannot pass by having nothing to
    // check.
    EXPECT_GT(entries.size(), 1u);
    for (const fs::path& entry : entries) {
        struct stat status
        {
        };
        ASSERT_EQ(0, ::lstat(entry.c_str(), &status)) << entry;
        EXPECT_EQ(status.st_gid, users->gr_gid) << entry;
        // Folders need setgid plus group read, write and search, files group read and write; only
        // these bits are compared. For example, a folder of mode 02775 passes because 02775 &
        // 02070 == 02070, while 0755 fails.
        const mode_t wanted = S_ISDIR(status.st_mode) ? (S_ISGID | S_IRWXG) : (S_IRGRP | S_IWGRP);
        EXPECT_EQ(status.st_mode & wanted, wanted) << entry;
    }
}

// The paths below `folder`, sorted.
std::vector<fs::path> TreeOf(const fs::path& folder)
{
    // Every nested path is listed, not just the top level, and the sort lets two listings compare
    // equal whatever order the iterator yields.
    std::vector<fs::path> paths;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
        paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

class ExecutiveInstall : public testing::Test
{
protected:
    // Each test gets an executive that is already started.
    ExecutiveInstall() { m_Exec.Start(); }

    // A successful download (result code 0) of a base package, whose archive is built from
    // `package`. The base download size of 1000 is the byte count the statistics checks expect.
    DownloadJobData BaseDownload(const TestPackage& package, const std::wstring& name)
    {
        DownloadJobData job;
        job.uid = package.uid;
        job.resultCode = 0;
        job.localFile = m_Exec.MakeArchive(package).wstring();
        job.info.basePackageFound = true;
        job.info.uidBase = package.uid;
        job.info.baseName = name;
        job.info.baseDownloadSize = 1000;
        return job;
    }

    // The download of a new delta of the base `baseUid` alone.
    DownloadJobData DeltaDownload(const boost::uuids::uuid& baseUid, const std::wstring& name)
    {
        // The delta gets a fresh random uid and names `baseUid` as its base; its archive is built
        // from the delta itself, and the job sets no base-found flag.
        TestPackage delta;
        delta.uid = m_Random();
        delta.baseUID = baseUid;
        delta.dlntSize = 100;
        DownloadJobData job;
        job.uid = delta.uid;
        job.resultCode = 0;
        job.localFile = m_Exec.MakeArchive(delta).wstring();
        job.info.isDelta = true;
        job.info.uidBase = baseUid;
        job.info.uidDelta = delta.uid;
        job.info.deltaName = name;
        return job;
    }

    void Complete(const DownloadJobData& job)
    {
        // Completion goes straight to the executive through the inspector, with no transfer
        // running.
        ExecutiveInspector::CompleteDownload(*m_Exec.executive, job);
    }
    // The uid in the text form used by the recorded messages.
    std::string Uid(const boost::uuids::uuid& uid) { return SentMessagesServer::Text(uid); }
    fs::path Maps() { return m_Exec.env.Path("maps"); }

    ExecutiveWithRecorder m_Exec;
    boost::uuids::random_generator m_Random;
};

TEST_F(ExecutiveInstall, BasePackageIsInstalledRegisteredCountedAndReported)
{
    TestPackage package;
    package.uid = m_Random();
    const DownloadJobData job = BaseDownload(package, L"Alps");
    Complete(job);

    const std::string uid = Uid(package.uid);
    // A whole successful installation sends progress 5 to 8 and then the finish message, with
    // nothing else in between.
    EXPECT_EQ(m_Exec.server->Messages(),
              (std::vector<std::string>{"progress " + uid + " 5", "progress " + uid + " 6",
                                        "progress " + uid + " 7", "progress " + uid + " 8",
                                        "finish " + uid + " 0 1"}));
    EXPECT_TRUE(fs::is_regular_file(Maps() / "Alps" / "metadata.mrf"));
    ExpectOpenedToUsers(Maps() / "Alps");
    // The archive's path without its extension is where extraction leftovers are looked for; it
    // must be gone after installation.
    EXPECT_FALSE(fs::exists(fs::path(job.localFile).replace_extension()));
    EXPECT_TRUE(m_Exec.executive->IsPackagePresent(package.uid));
    std::uint64_t bytes = 0, packages = 0, upBytes = 0, upPackages = 0;
    int uploads = 0, downloads = 0;
    m_Exec.executive->GetStatistics(bytes, packages, upBytes, upPackages, uploads, downloads);
    // One package is counted, and its bytes equal the base download size of 1000.
    EXPECT_EQ(packages, 1u);
    EXPECT_EQ(bytes, 1000u);
}

// The same download completing again, as a download restored after a crash that came between
// its installation and the removal of its saved job does: it ends as installed, opening the
// package to the users group where that was cut short, and is never installed twice.
TEST_F(ExecutiveInstall, DownloadOfAnInstalledPackageEndsAsInstalled)
{
    TestPackage package;
    package.uid = m_Random();
    const DownloadJobData job = BaseDownload(package, L"Alps");
    Complete(job);
    // Hands every entry and the folder back to the test's own group and sets the folder to 0755,
    // undoing what installation opened to the users group; a leftover extraction folder is planted
    // too. The second completion must undo both.
    for (fs::recursive_directory_iterator it(Maps() / "Alps"), end; it != end; ++it) {
        ASSERT_EQ(0, ::lchown(it->path().c_str(), static_cast<uid_t>(-1), ::getegid()));
    }
    ASSERT_EQ(0, ::chown((Maps() / "Alps").c_str(), static_cast<uid_t>(-1), ::getegid()));
    ASSERT_EQ(0, ::chmod((Maps() / "Alps").c_str(), 0755));
    const fs::path leftover = fs::path(job.localFile).replace_extension();
    fs::create_directory(leftover);
    // Only messages sent after this point are compared.
    const std::size_t before = m_Exec.server->Messages().size();

    Complete(job);
    const std::string uid = Uid(package.uid);
    const auto messages = m_Exec.server->Messages();
    EXPECT_EQ(std::vector<std::string>(messages.begin() + before, messages.end()),
              (std::vector<std::string>{"progress " + uid + " 8", "finish " + uid + " 0 1"}));
    // The maps tree counts the Alps folder plus its contents, so the two sizes differ by exactly
    // one only if no second copy of the package appeared.
    EXPECT_EQ(TreeOf(Maps()).size(), TreeOf(Maps() / "Alps").size() + 1);
    ExpectOpenedToUsers(Maps() / "Alps");
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(m_Exec.env.log->Contains("Package " + uid + " is installed already in '" +
                                         (Maps() / "Alps").string() + "'"));
}

TEST_F(ExecutiveInstall, OccupiedNamesGetASuffixThenAUUID)
{
    // A folder already named Alps takes the name, so the first package must go to "Alps
    // [downloaded]".
    fs::create_directories(Maps() / "Alps");
    TestPackage first;
    first.uid = m_Random();
    Complete(BaseDownload(first, L"Alps"));
    EXPECT_TRUE(fs::is_regular_file(Maps() / "Alps [downloaded]" / "metadata.mrf"));

    TestPackage second;
    second.uid = m_Random();
    Complete(BaseDownload(second, L"Alps"));
    int suffixed = 0;
    for (const auto& entry : fs::directory_iterator(Maps())) {
        const std::string name = entry.path().filename().string();
        // With both names taken, the second package gets the suffixed name followed by 36 more
        // characters, the length of a UUID's text form. The check matches the prefix and the
        // length, not the exact UUID text.
        if (name.size() == std::string("Alps [downloaded]").size() + 36 &&
            name.rfind("Alps [downloaded]", 0) == 0 &&
            fs::is_regular_file(entry.path() / "metadata.mrf")) {
            ++suffixed;
        }
    }
    EXPECT_EQ(suffixed, 1);
    EXPECT_TRUE(m_Exec.executive->IsPackagePresent(second.uid));
}

TEST_F(ExecutiveInstall, FailedInstallationsReportOtherFailureAndLeaveNoFiles)
{
    struct Case
    {
        const char* what;
        std::wstring name;
        bool corruptArchive;
        bool badChecksum;
        bool otherPackage;
        const char* logged;
    };
    // Each case plants one fault and names the start of the error line it must log; the last two
    // use names that are not a single plain folder name.
    const Case cases[] = {
        {"not an archive", L"Alps", true, false, false, "Failed to decompress package (path was '"},
        {"does not verify", L"Alps", false, true, false, "Failed to verify package (path was '"},
        {"another package", L"Alps", false, false, true, "Downloaded package is "},
        {"name leaves the folder", L"../escaped", false, false, false,
         "Failed to move package (from '"},
        {"name is a path", L"a/b", false, false, false, "Failed to move package (from '"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestPackage package;
        package.uid = m_Random();
        // The case expects the package to fail verification with this checksum.
        if (c.badChecksum) {
            package.checksum = 12345;
        }
        DownloadJobData job = BaseDownload(package, c.name);
        // The archive still holds `package`, but the job now names another uid.
        if (c.otherPackage) {
            job.uid = m_Random();
        }
        if (c.corruptArchive) {
            // The archive is replaced with plain text, so it cannot be decompressed.
            std::ofstream(WideToNarrow(job.localFile), std::ios::trunc) << "not a zip";
        }
        const std::size_t before = m_Exec.server->Messages().size();
        Complete(job);
        const auto messages = m_Exec.server->Messages();
        ASSERT_FALSE(messages.empty());
        // Every failure ends with finish "7 2" for the uid the job names, and leaves no extraction
        // folder behind.
        EXPECT_EQ(messages.back(), "finish " + Uid(job.uid) + " 7 2");
        EXPECT_GT(messages.size(), before);
        EXPECT_TRUE(m_Exec.env.log->Contains(c.logged, "[E ]"));
        EXPECT_FALSE(fs::exists(fs::path(job.localFile).replace_extension()));
        EXPECT_FALSE(m_Exec.executive->IsPackagePresent(package.uid));
    }
    // After all five cases, nothing has reached the maps folder, and nothing appeared where
    // "../escaped" would land relative to it.
    EXPECT_TRUE(fs::is_empty(Maps()));
    EXPECT_FALSE(fs::exists(m_Exec.env.Path("escaped")));
}

TEST_F(ExecutiveInstall, BaseWithFollowingDeltaStartsTheDeltaAndThenInstallsIt)
{
    TestPackage base;
    base.uid = m_Random();
    TestPackage delta;
    delta.uid = m_Random();
    delta.baseUID = base.uid;
    delta.dlntSize = 100;

    // The base job also carries the delta's details, so its completion must start the delta's
    // download instead of finishing the base.
    DownloadJobData job = BaseDownload(base, L"Alps");
    job.deltaUID = delta.uid;
    job.info.isDelta = true;
    job.info.uidDelta = delta.uid;
    job.info.deltaName = L"Alps summer";
    job.info.deltaDownloadSize = 50;
    Complete(job);

    // No finished message for the base: its clients wait for the delta.
    EXPECT_EQ(m_Exec.server->Messages().back(), "finish " + Uid(base.uid) + " 0 0");
    // After the base is installed, the only job the executive holds is a download of the delta.
    const auto jobs = ExecutiveInspector::Jobs(*m_Exec.executive);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0]->GetJobType(), JobType::Download);
    EXPECT_EQ(jobs[0]->GetUID(), delta.uid);

    DownloadJobData deltaJob;
    deltaJob.uid = delta.uid;
    deltaJob.resultCode = 0;
    deltaJob.localFile = m_Exec.MakeArchive(delta).wstring();
    // The delta job reuses the base job's details, now marking the base as already present.
    deltaJob.info = job.info;
    deltaJob.info.baseAlreadyPresent = true;
    Complete(deltaJob);
    EXPECT_EQ(m_Exec.server->Messages().back(), "finish " + Uid(delta.uid) + " 0 1");
    // A delta is installed under its base's folder, in "deltas" under the delta's name.
    EXPECT_TRUE(fs::is_regular_file(Maps() / "Alps" / "deltas" / "Alps summer" / "metadata.mrf"));
    // The "deltas" folder the installation made is the group's as well.
    ExpectOpenedToUsers(Maps() / "Alps" / "deltas");
    EXPECT_TRUE(m_Exec.executive->IsPackagePresent(delta.uid));
    std::uint64_t bytes = 0, packages = 0, upBytes = 0, upPackages = 0;
    int uploads = 0, downloads = 0;
    m_Exec.executive->GetStatistics(bytes, packages, upBytes, upPackages, uploads, downloads);
    // Two packages are counted, and the bytes are the base's 1000 plus the delta's 50, giving
    // 1050.
    EXPECT_EQ(packages, 2u);
    EXPECT_EQ(bytes, 1050u);
}

// Members of the users group may write in an installed base's folder: whatever they put there
// as its "deltas", a delta goes below the map package folder or nowhere.
TEST_F(ExecutiveInstall, DeltaFolderThatIsNotAFolderOfTheBaseFailsTheInstall)
{
    // Each case tampers with the installed base's folder after installation and before the delta
    // arrives.
    const struct
    {
        const char* what;
        std::function<void(const fs::path& base, const fs::path& outside)> plant;
    } cases[] = {
        {"deltas links outside",
         [](const fs::path& base, const fs::path& outside) {
             fs::create_directory_symlink(outside, base / "deltas");
         }},
        {"deltas is a file",
         [](const fs::path& base, const fs::path&) {
             std::ofstream((base / "deltas").string()) << "file";
         }},
        {"the base folder links outside",
         [](const fs::path& base, const fs::path& outside) {
             // The real base folder is moved outside, and a symbolic link is left under its name.
             fs::rename(base, outside / "base");
             fs::create_directory_symlink(outside / "base", base);
         }},
    };
    // Each case gets its own base name and outside folder. Because `index` is raised when used,
    // inside the loop it equals the number of cases run so far, which is the expected count of
    // move-failure lines in the shared log.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring name = L"Base " + std::to_wstring(index);
        const fs::path outside = m_Exec.env.Path("outside " + std::to_string(index++));
        fs::create_directory(outside);
        TestPackage base;
        base.uid = m_Random();
        Complete(BaseDownload(base, name));
        c.plant(Maps() / name, outside);
        // The refresh makes the executive rescan the tampered folder, and the assert proves the
        // base still counts as present.
        m_Exec.executive->RefreshPackageDirectory();
        ASSERT_TRUE(m_Exec.executive->IsPackagePresent(base.uid));
        // The outside tree is recorded first, so the check can show the delta added nothing there.
        const std::vector<fs::path> before = TreeOf(outside);

        DownloadJobData job = DeltaDownload(base.uid, L"Winter");
        job.info.baseAlreadyPresent = true;
        Complete(job);
        EXPECT_EQ(m_Exec.server->Messages().back(), "finish " + Uid(job.uid) + " 7 2");
        EXPECT_EQ(m_Exec.env.log->Matching("Failed to move package (from '", "[E ]").size(),
                  static_cast<std::size_t>(index));
        EXPECT_FALSE(m_Exec.executive->IsPackagePresent(job.uid));
        EXPECT_EQ(TreeOf(outside), before);
        EXPECT_FALSE(fs::exists(fs::path(job.localFile).replace_extension()));
    }
}

// An archive on another volume than the map package folder: the package is copied file by
// file and the extraction folder removed.
TEST_F(ExecutiveInstall, PackageFromAnotherVolumeIsCopied)
{
    // /dev/shm is tried as a second volume; the test skips if no folder can be made there.
    const fs::path other = fs::path("/dev/shm") / fs::unique_path("hv-install-%%%%%%%%");
    boost::system::error_code error;
    if (!fs::create_directory(other, error) || error) {
        GTEST_SKIP() << "no second volume";
    }
    struct stat otherStat
    {
    };
    struct stat mapsStat
    {
    };
    // Matching device numbers mean the same volume, and then no cross-volume copy would happen.
    if (::stat(other.c_str(), &otherStat) != 0 || ::stat(Maps().c_str(), &mapsStat) != 0 ||
        otherStat.st_dev == mapsStat.st_dev) {
        fs::remove_all(other, error);
        GTEST_SKIP() << "no second volume";
    }
    TestPackage package;
    package.uid = m_Random();
    package.customFiles = {"tree.png"};
    DownloadJobData job = BaseDownload(package, L"Copied");
    const fs::path archive = other / "package.zip";
    // A rename across devices fails, so the archive is copied byte for byte instead; the original
    // stays where it was.
    fs::rename(job.localFile, archive, error);
    if (error) {
        std::ifstream in(WideToNarrow(job.localFile), std::ios::binary);
        std::ofstream(archive.string(), std::ios::binary) << in.rdbuf();
    }
    job.localFile = archive.wstring();
    Complete(job);
    EXPECT_EQ(m_Exec.server->Messages().back(), "finish " + Uid(package.uid) + " 0 1");
    EXPECT_TRUE(fs::is_regular_file(Maps() / "Copied" / "metadata.mrf"));
    ExpectOpenedToUsers(Maps() / "Copied");
    // The extraction folder beside the archive, which is the archive's path without ".zip", must
    // be removed after the copy.
    EXPECT_FALSE(fs::exists(other / "package"));
    EXPECT_TRUE(m_Exec.executive->IsPackagePresent(package.uid));
    fs::remove_all(other, error);
}

// Without its base a delta has no folder of its own; it must never be moved onto the map
// package folder itself.
TEST_F(ExecutiveInstall, DeltaWithoutInstalledBaseLeavesTheMapFolderAlone)
{
    TestPackage other;
    other.uid = m_Random();
    Complete(BaseDownload(other, L"Other"));
    ASSERT_TRUE(m_Exec.executive->IsPackagePresent(other.uid));

    // The delta names a random base that was never installed.
    const DownloadJobData job = DeltaDownload(m_Random(), L"Lost");
    Complete(job);
    EXPECT_EQ(m_Exec.server->Messages().back(), "finish " + Uid(job.uid) + " 7 2");
    // The failed delta leaves the installed package "Other" untouched and still registered.
    EXPECT_TRUE(fs::is_regular_file(Maps() / "Other" / "metadata.mrf"));
    EXPECT_TRUE(m_Exec.executive->IsPackagePresent(other.uid));
}

} // namespace
