// The running checkpoint of the saved jobs file: a download's resume point moves on in the
// file only together with a sync of its archive, which happens once the archive has grown by a
// step (a small first one) or a while has passed, not on every move.
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/executive/savedjobscheckpoint.h"
#include "packagedownloadservice/executive/savedjobsfile.h"
#include "tests/support/child_process.h"
#include "tests/support/file_inode.h"
#include "tests/support/scratch_folder.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;
using boost::property_tree::wptree;
namespace fs = boost::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// One running download whose resume point the test moves, under a checkpoint of its own.
class OneDownloadCheckpoint
{
public:
    explicit OneDownloadCheckpoint(ArchiveSyncPolicy policy = {}, bool archiveMade = true)
    {
        if (archiveMade) {
            std::ofstream(Archive().string()) << "partial archive";
        }
        m_Checkpoint = std::make_unique<CSavedJobsCheckpoint>(
            File(), [this] { return Collect(); },
            [this](const std::string& message, LogLevel) {
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Reports.push_back(message);
            },
            std::string(), policy);
    }
    // Moves the resume point and returns the one the file names once the checkpoint has run.
    std::uint64_t Move(std::uint64_t resumePoint)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_ResumePoint = resumePoint;
        }
        m_Checkpoint->Request();
        m_Checkpoint->Flush();
        return ReadSavedJobsFile(File()).get<std::uint64_t>(L"Job_0.plugin.totalDownloadedSize");
    }
    // The archive's full size, which the entry names from now on.
    void SetTotal(std::uint64_t total)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Total = total;
    }
    // Changes whenever the file is replaced: a new file is written beside the old one.
    ino_t FileIdentity() const { return InodeOf(File()); }
    fs::path Archive() const
    {
        return m_Folder.path() / "0b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3.zip";
    }
    std::vector<std::string> Reports()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Reports;
    }

private:
    fs::path File() const { return m_Folder.path() / "SavedJobs.bin"; }
    std::optional<wptree> Collect()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        wptree root;
        wptree& entry = root.add_child(L"Job_0", {});
        entry.put(L"JobType", 2);
        entry.put(L"uid", L"6f1c2d3e-4a5b-4c6d-8e7f-001122334455");
        entry.put(L"plugin.localAddress", Archive().wstring());
        entry.put(L"plugin.totalDownloadedSize", m_ResumePoint);
        if (m_Total != 0) {
            entry.put(L"plugin.totalSize", m_Total);
        }
        return root;
    }

    ScratchFolder m_Folder;
    std::mutex m_Mutex;
    std::uint64_t m_ResumePoint = 0;
    std::uint64_t m_Total = 0;
    std::vector<std::string> m_Reports;
    std::unique_ptr<CSavedJobsCheckpoint> m_Checkpoint;
};

// Within a while that no run of a test lasts: only the steps move the point on.
ArchiveSyncPolicy StepsOnly()
{
    ArchiveSyncPolicy policy;
    policy.interval = 1h;
    return policy;
}

TEST(ExecutiveCheckpoint, ResumePointMovesOnInStepsOfTheArchiveSync)
{
    OneDownloadCheckpoint download(StepsOnly());
    const struct
    {
        std::uint64_t resumePoint;
        std::uint64_t named;
        bool rewritten;
    } moves[] = {
        {0, 0, true},                           // the download's first entry
        {300000, 0, false},                     // little more since the last sync
        {kMiB + 100, kMiB + 100, true},         // the first step is a small one
        {3 * kMiB, kMiB + 100, false},          // less than a step
        {5 * kMiB + 100, 5 * kMiB + 100, true}, // a step: synced, and the file moves on
        {6 * kMiB, 5 * kMiB + 100, false},      //
        {10 * kMiB, 10 * kMiB, true},           //
        {100, 100, true},                       // restarted from an earlier point
        {kMiB, kMiB, true},                     // again less than a megabyte was promised
    };
    ino_t identity = 0;
    for (const auto& move : moves) {
        EXPECT_EQ(download.Move(move.resumePoint), move.named) << move.resumePoint;
        EXPECT_EQ(download.FileIdentity() != identity, move.rewritten) << move.resumePoint;
        identity = download.FileIdentity();
    }
}

// The archive complete: it is synced and named whole at once, however little it grew since its
// last sync, so that a restart during the installation does not fetch it again.
TEST(ExecutiveCheckpoint, ACompleteArchiveIsNamedWholeAtOnce)
{
    OneDownloadCheckpoint download(StepsOnly());
    download.SetTotal(3 * kMiB);
    EXPECT_EQ(download.Move(0), 0u);
    EXPECT_EQ(download.Move(kMiB / 2), 0u);
    EXPECT_EQ(download.Move(3 * kMiB), 3 * kMiB);
}

TEST(ExecutiveCheckpoint, ResumePointMovesOnOnceItsLastSyncIsAWhileAgo)
{
    {
        // Within the while (an hour, which no run of the test lasts) a small move waits.
        ArchiveSyncPolicy policy;
        policy.interval = 1h;
        OneDownloadCheckpoint download(policy);
        EXPECT_EQ(download.Move(0), 0u);
        EXPECT_EQ(download.Move(1000), 0u);
    }
    ArchiveSyncPolicy policy;
    policy.interval = 300ms;
    OneDownloadCheckpoint download(policy);
    EXPECT_EQ(download.Move(0), 0u);
    // The while passing is the event here: past it, the small move is synced and named.
    std::this_thread::sleep_for(policy.interval);
    EXPECT_EQ(download.Move(2000), 2000u);
    // Without growth there is nothing to sync however long it has been.
    std::this_thread::sleep_for(policy.interval);
    const ino_t identity = download.FileIdentity();
    EXPECT_EQ(download.Move(2000), 2000u);
    EXPECT_EQ(download.FileIdentity(), identity);
}

// Stands in for the archive sync: notes the resume point that the saved jobs file beside the
// archive names at the moment of each sync, and fails while told to.
class RecordingSync
{
public:
    ArchiveSyncPolicy Policy()
    {
        ArchiveSyncPolicy policy;
        policy.sync = [this](const std::wstring& archive) {
            const fs::path file = fs::path(archive).parent_path() / "SavedJobs.bin";
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Named.push_back(fs::exists(file) ? static_cast<std::int64_t>(
                                                     ReadSavedJobsFile(file).get<std::uint64_t>(
                                                         L"Job_0.plugin.totalDownloadedSize"))
                                               : -1);
            return m_Fail ? ArchiveSyncResult::Failed : ArchiveSyncResult::Synced;
        };
        return policy;
    }
    void Fail(bool fail)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Fail = fail;
    }
    // The point named at each sync so far, -1 while there was no file; cleared.
    std::vector<std::int64_t> Take()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return std::exchange(m_Named, {});
    }

private:
    std::mutex m_Mutex;
    std::vector<std::int64_t> m_Named;
    bool m_Fail = false;
};

// The archive is synced before the file names the point it reached, never after.
TEST(ExecutiveCheckpoint, TheArchiveIsSyncedBeforeTheFileNamesItsNewPoint)
{
    RecordingSync sync;
    ArchiveSyncPolicy policy = sync.Policy();
    policy.interval = StepsOnly().interval;
    OneDownloadCheckpoint download(policy);
    EXPECT_EQ(download.Move(0), 0u);
    EXPECT_EQ(sync.Take(), std::vector<std::int64_t>{-1});
    EXPECT_EQ(download.Move(kMiB / 2), 0u);
    EXPECT_TRUE(sync.Take().empty());
    EXPECT_EQ(download.Move(5 * kMiB), 5 * kMiB);
    EXPECT_EQ(sync.Take(), std::vector<std::int64_t>{0});
}

// The default pace: the first point is named a megabyte in, or about a second after the
// download's first entry, whichever comes first; later ones about once a second.
TEST(ExecutiveCheckpoint, TheFirstPointIsNamedAMegabyteOrASecondIn)
{
    EXPECT_LE(ArchiveSyncPolicy().interval, 1s);
    {
        OneDownloadCheckpoint download;
        EXPECT_EQ(download.Move(0), 0u);
        EXPECT_EQ(download.Move(kMiB), kMiB);
    }
    // The interval passing since the last move is the event here.
    const auto intervalPassed = [] {
        const auto since = std::chrono::steady_clock::now();
        return WaitUntil(
            [&] {
                return std::chrono::steady_clock::now() >= since + ArchiveSyncPolicy().interval;
            },
            std::chrono::duration_cast<std::chrono::milliseconds>(ArchiveSyncPolicy().interval) +
                10s);
    };
    OneDownloadCheckpoint download;
    EXPECT_EQ(download.Move(0), 0u);
    ASSERT_TRUE(intervalPassed());
    EXPECT_EQ(download.Move(200000), 200000u);
    ASSERT_TRUE(intervalPassed());
    EXPECT_EQ(download.Move(400000), 400000u);
}

// A sync that fails promises nothing: the file keeps the point last synced, and moves on once
// a later sync succeeds.
TEST(ExecutiveCheckpoint, AFailedSyncKeepsThePreviousPoint)
{
    RecordingSync sync;
    OneDownloadCheckpoint download(sync.Policy());
    EXPECT_EQ(download.Move(4 * kMiB), 4 * kMiB);
    sync.Fail(true);
    EXPECT_EQ(download.Move(9 * kMiB), 4 * kMiB);
    EXPECT_EQ(download.Move(14 * kMiB), 4 * kMiB);
    // Restarted from an earlier point that could not be synced either: nothing is promised.
    EXPECT_EQ(download.Move(kMiB), 0u);
    sync.Fail(false);
    EXPECT_EQ(download.Move(15 * kMiB), 15 * kMiB);
    EXPECT_EQ(sync.Take().size(), 5u);
}

// A download names its archive a moment before it makes the file. A sync that found no file
// claims nothing of it and is no failure, even when the file is there by the time the
// checkpoint looks again; the next sync takes it.
TEST(ExecutiveCheckpoint, AnArchiveMadeJustAfterItsSyncFoundNoneIsNoFailure)
{
    ArchiveSyncPolicy policy;
    std::unique_ptr<OneDownloadCheckpoint> download;
    policy.sync = [&](const std::wstring& archive) {
        const ArchiveSyncResult synced = SyncArchiveFile(archive);
        std::ofstream(download->Archive().string(), std::ios::app) << "partial archive";
        return synced;
    };
    download = std::make_unique<OneDownloadCheckpoint>(policy, false);
    EXPECT_EQ(download->Move(kMiB), 0u);
    EXPECT_EQ(download->Reports(), std::vector<std::string>{});
    EXPECT_EQ(download->Move(kMiB + 1), kMiB + 1);
}

} // namespace
