// The file that the stop writes names a download's resume point only once its archive is on
// disk; an archive that cannot be synced is resumed from its start.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/string_generator.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/executive/savedjobsfile.h"
#include "tests/packagedownloadservice/executive_environment.h"
#include "tests/packagedownloadservice/executive_fakes.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

namespace {

const boost::uuids::uuid kDownload =
    boost::uuids::string_generator()(std::string("11111111-2222-3333-4444-555555555555"));
constexpr std::uint64_t kResumePoint = 5000;

// A running download whose saved entry names an archive and how much of it arrived.
class ArchiveJob : public FakeJob
{
public:
    ArchiveJob(IExecutive* executive, std::wstring archive)
        : FakeJob(executive, JobType::Download, kDownload), m_Archive(std::move(archive))
    {
    }
    void SaveEntry(boost::property_tree::wptree& entry) override
    {
        FakeJob::SaveEntry(entry);
        entry.put(L"plugin.localAddress", m_Archive);
        entry.put(L"plugin.totalDownloadedSize", kResumePoint);
    }

private:
    std::wstring m_Archive;
};

} // namespace

TEST(ExecutiveFinalSave, TheStopSyncsEachArchiveBeforeTheFileNamesIt)
{
    for (const bool syncs : {true, false}) {
        SCOPED_TRACE(syncs ? "sync succeeds" : "sync fails");
        ExecutiveEnvironment env;
        const std::wstring archive = env.WPath("temp") + L"/archive.zip";
        std::ofstream(boost::filesystem::path(archive).string()) << "partial archive";
        // Whether the file existed at each sync of the archive.
        std::vector<bool> fileAtSync;
        FakeParts parts;
        ExecutiveParts made = parts.Make();
        made.archiveSync = [&](const std::wstring& synced) {
            if (synced == archive) {
                fileAtSync.push_back(boost::filesystem::exists(env.SavedJobs()));
            }
            return syncs ? ArchiveSyncResult::Synced : ArchiveSyncResult::Failed;
        };
        CExecutive executive(std::move(made));
        executive.Start(env.ConfigFolder());
        auto job = std::make_unique<ArchiveJob>(&executive, archive);
        FakeJob* running = job.get();
        ExecutiveInspector::AddJob(executive, std::move(job));
        ASSERT_TRUE(running->WaitForState(JobState::Running, 5s));
        RunBounded("Stop", 10s, [&] { executive.Stop(); });

        EXPECT_EQ(fileAtSync, std::vector<bool>{false});
        const auto root = ReadSavedJobsFile(env.SavedJobs());
        EXPECT_EQ(root.get<std::uint64_t>(L"Job_0.plugin.totalDownloadedSize"),
                  syncs ? kResumePoint : 0u);
        EXPECT_EQ(env.log->Contains("Failed to sync downloaded archive"), !syncs);
    }
}
