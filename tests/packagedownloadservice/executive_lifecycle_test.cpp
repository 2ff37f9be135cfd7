/*
 * Tests the executive's lifecycle with fake parts in a temporary environment: the ordered log
 * lines of Start and Stop, how the configuration path follows from the folder text, what happens
 * when the configuration or the folders are missing, and how jobs are saved on stop and restored
 * on the next start. It also covers bad saved entries, reloading the configuration only once no
 * jobs remain, and construction failures reaching the caller. Log checks keep only the executive's
 * "[E ]" lines and the fakes' "fake" lines and match the wanted texts in order, so unrelated lines
 * between them do not matter.
 */
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/string_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/executive/savedjobsfile.h"
#include "tests/packagedownloadservice/executive_environment.h"
#include "tests/packagedownloadservice/executive_fakes.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;

namespace {

const boost::uuids::uuid UID_A =
    boost::uuids::string_generator()(std::string("11111111-2222-3333-4444-555555555555"));
const boost::uuids::uuid UID_B =
    boost::uuids::string_generator()(std::string("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"));

// The texts of the executive's and the fakes' lines, in order.
std::vector<std::string> Lines(const CapturedLog& log)
{
    // Lines from other loggers are dropped.
    std::vector<std::string> lines;
    for (const auto& line : log.Lines()) {
        if (line.logger == "[E ]" || line.logger == "fake") {
            lines.push_back(line.text);
        }
    }
    return lines;
}

// Each wanted text is searched for from just after the previous match, so other lines may come
// between them but the order must hold. A text wanted twice needs two separate occurrences, and an
// empty list always matches.
bool ContainsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
    auto at = lines.begin();
    for (const auto& text : wanted) {
        at = std::find(at, lines.end(), text);
        if (at == lines.end()) {
            return false;
        }
        ++at;
    }
    return true;
}

// The text must match exactly and come from the executive's logger at the given level.
bool HasLine(const CapturedLog& log, LogLevel level, const std::string& text)
{
    for (const auto& line : log.Lines()) {
        if (line.logger == "[E ]" && line.level == level && line.text == text) {
            return true;
        }
    }
    return false;
}

// Reads the whole file as bytes; a missing file reads as an empty string.
std::string ReadBytes(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(ExecutiveLifecycle, StartAndStopRunTheirStepsInOrder)
{
    ExecutiveEnvironment env;
    FakeParts parts;
    {
        CExecutive executive(parts.Make());
        // The version line is logged during construction, before Start, and the server has not
        // been started yet.
        EXPECT_TRUE(env.log->Contains("Version 45", "[E ]"));
        EXPECT_EQ(parts.server->m_StartUps, 0);

        executive.Start(env.ConfigFolder());
        const std::string config = env.Path("config") + "/config.xml";
        EXPECT_TRUE(ContainsInOrder(
            Lines(env.log.log()),
            {"Starting up", "Loading configuration", "Loading configuration from '" + config + "'",
             "Map Package Directory is '" + env.Path("maps") + "'", "Applying configuration",
             "Restoring jobs", "StartUp", "Started"}));
        EXPECT_TRUE(
            HasLine(env.log.log(), LogLevel::Info, "Loading configuration from '" + config + "'"));
        // The map directory is refreshed exactly once, with the maps path.
        ASSERT_EQ(parts.directory->refreshed.size(), 1u);
        EXPECT_EQ(parts.directory->refreshed[0].string(), env.Path("maps"));
        EXPECT_EQ(parts.server->m_IPCFolder, env.WPath("ipc"));
        EXPECT_EQ(ExecutiveInspector::TempFolder(executive), env.WPath("temp"));
        // The persisted jobs folder ends with a slash; the temporary folder does not.
        EXPECT_EQ(ExecutiveInspector::PersistedJobsFolder(executive),
                  env.WPath("persisted") + L"/");
        const auto servers = executive.GetServers();
        ASSERT_EQ(servers.size(), 2u);
        EXPECT_EQ(servers[0].m_Address, L"dummy://one");
        EXPECT_EQ(servers[0].m_Properties.at(L"forcePresent"), L"true");
        EXPECT_EQ(servers[1].m_Address, L"http://two/");

        std::wstring path;
        executive.GetConfigurationFilePath(path);
        // The reported configuration path is the canonical form of the file that was loaded.
        EXPECT_EQ(path, boost::filesystem::canonical(config).wstring());
        std::wstring version;
        executive.GetVersion(version);
        EXPECT_EQ(version, L"Version 45");

        // The log is cleared so that the stop's lines can be compared exactly.
        env.log.log().Clear();
        RunBounded("Stop", 10s, [&] { executive.Stop(); });
        // An exact match, so no other executive or fake line may appear during the stop.
        EXPECT_EQ(Lines(env.log.log()),
                  (std::vector<std::string>{"Stopping", "ShutDown", "Persisting jobs",
                                            "Stopping Jobs", "All jobs stopped", "Stopped"}));
        env.log.log().Clear();
    }
    // The destructor runs the stop sequence once more.
    EXPECT_TRUE(ContainsInOrder(Lines(env.log.log()), {"Stopping", "ShutDown", "Stopped"}));
    // No jobs ran, so no saved jobs file is left.
    EXPECT_FALSE(boost::filesystem::exists(env.SavedJobs()));
}

TEST(ExecutiveLifecycle, ConfigurationPathFromFolderText)
{
    ExecutiveEnvironment env;
    struct Case
    {
        std::optional<std::wstring> folder;
        std::string path;
    };
    // No folder and an empty folder both give a bare "config.xml". A folder with or without a
    // trailing slash gets exactly one separator, and the folder need not exist.
    const Case cases[] = {{std::nullopt, "config.xml"},
                          {std::wstring(), "config.xml"},
                          {env.WPath("nowhere"), env.Path("nowhere") + "/config.xml"},
                          {env.WPath("nowhere") + L"/", env.Path("nowhere") + "/config.xml"}};
    for (const auto& c : cases) {
        env.log.log().Clear();
        FakeParts parts;
        CExecutive executive(parts.Make());
        executive.Start(c.folder);
        EXPECT_TRUE(env.log->Contains("Loading configuration from '" + c.path + "'")) << c.path;
    }
}

TEST(ExecutiveLifecycle, UnreadableConfigurationLeavesAServiceWithoutServerThatStops)
{
    ExecutiveEnvironment env;
    boost::filesystem::remove(env.Path("config") + "/config.xml");
    // Records whether a SavedJobs.bin already sits in the working folder, so the test can show
    // that this service's stop writes none there.
    const bool savedInWorkingFolder = boost::filesystem::exists("SavedJobs.bin");
    FakeParts parts;
    {
        CExecutive executive(parts.Make());
        executive.Start(env.ConfigFolder());
        // After the configuration fails, Start skips restoring jobs, refreshing the directory and
        // starting the server.
        EXPECT_TRUE(HasLine(env.log.log(), LogLevel::Error,
                            "Exception! Could not open configuration file!"));
        EXPECT_FALSE(env.log->Contains("Restoring jobs"));
        EXPECT_TRUE(parts.directory->refreshed.empty());
        EXPECT_EQ(parts.server->m_StartUps, 0);
        EXPECT_TRUE(parts.factory->restored.empty());
        EXPECT_TRUE(executive.GetServers().empty());
        RunBounded("Stop", 10s, [&] { executive.Stop(); });
        EXPECT_TRUE(env.log->Contains("Stopped"));
    }
    EXPECT_EQ(boost::filesystem::exists("SavedJobs.bin"), savedInWorkingFolder);
    EXPECT_FALSE(boost::filesystem::exists(env.SavedJobs()));
}

TEST(ExecutiveLifecycle, MissingFoldersAreLoggedAndStartGoesOn)
{
    ExecutiveEnvironment env;
    // The registry points to maps and IPC folders that do not exist, and the configuration names a
    // missing temporary folder with an empty persisted jobs folder.
    env.WriteRegistry(env.Path("no-maps"), env.Path("no-ipc"));
    env.WriteConfig(env.Path("no-temp"), "");
    FakeParts parts;
    // The fake directory's refresh fails for this path, which produces the CMapDirectoryException
    // line checked below.
    parts.refreshFailure = env.Path("no-maps");
    CExecutive executive(parts.Make());
    executive.Start(env.ConfigFolder());

    const auto& log = env.log.log();
    EXPECT_TRUE(HasLine(log, LogLevel::Error,
                        "The specified map package directory '" + env.Path("no-maps") +
                            "' does not exist!"));
    EXPECT_TRUE(HasLine(log, LogLevel::Error,
                        "Configured temporary folder '" + env.Path("no-temp") +
                            "' does not exist! Falling back to OS default."));
    EXPECT_TRUE(HasLine(log, LogLevel::Error,
                        "CMapDirectoryException! Specified path '" + env.Path("no-maps") +
                            "' is not a directory!"));
    // The missing temporary folder falls back to the system's temporary directory, both in use and
    // in the stored configuration.
    const std::wstring systemTemp = boost::filesystem::temp_directory_path().wstring();
    EXPECT_EQ(ExecutiveInspector::TempFolder(executive), systemTemp);
    EXPECT_EQ(ExecutiveInspector::Configuration(executive).m_TempFolder, systemTemp);
    // An empty "persistedjobsfolder" keeps the system temporary directory.
    EXPECT_EQ(ExecutiveInspector::PersistedJobsFolder(executive), systemTemp);
    // The IPC folder stays empty, and the server is still started once with it.
    EXPECT_EQ(ExecutiveInspector::IPCFolder(executive), L"");
    EXPECT_EQ(parts.server->m_StartUps, 1);
    EXPECT_EQ(parts.server->m_IPCFolder, L"");
    EXPECT_TRUE(env.log->Contains("Started"));
}

TEST(ExecutiveLifecycle, StopSavesRunningTransfersAndTheNextStartRestoresThem)
{
    ExecutiveEnvironment env;
    std::string savedBytes;
    {
        FakeParts parts;
        CExecutive executive(parts.Make());
        executive.Start(env.ConfigFolder());
        auto download = std::make_unique<FakeJob>(&executive, JobType::Download, UID_A);
        auto query = std::make_unique<FakeJob>(&executive, JobType::Query, UID_B);
        auto upload = std::make_unique<FakeJob>(&executive, JobType::Upload, UID_B);
        FakeJob* queryJob = query.get();
        ExecutiveInspector::AddJob(executive, std::move(download));
        ExecutiveInspector::AddJob(executive, std::move(query));
        ExecutiveInspector::AddJob(executive, std::move(upload));
        // The query must be running before it is released as failed, so it finishes and is not
        // among the saved jobs.
        ASSERT_TRUE(queryJob->WaitForState(JobState::Running, 5s));
        queryJob->Release(JobResult::Failure);
        RunBounded("Stop", 10s, [&] { executive.Stop(); });

        const auto root = ReadSavedJobsFile(env.SavedJobs());
        // Only the download and the upload are saved, in the order they were added.
        ASSERT_EQ(root.size(), 2u);
        auto entry = root.begin();
        EXPECT_EQ(entry->first, L"Job_0");
        EXPECT_EQ(entry->second.get<int>(L"JobType"), 2);
        ++entry;
        EXPECT_EQ(entry->first, L"Job_1");
        EXPECT_EQ(entry->second.get<int>(L"JobType"), 3);
        // The bytes are kept, so the file can be checked again after the destructor's stop.
        savedBytes = ReadBytes(env.SavedJobs());
        EXPECT_TRUE(env.log->Contains("JobFinished (Download/Persisted)"));
    }
    // The destructor's stop sequence found nothing to save and left the file as it was.
    EXPECT_EQ(ReadBytes(env.SavedJobs()), savedBytes);

    FakeParts parts;
    CExecutive executive(parts.Make());
    executive.Start(env.ConfigFolder());
    // Restored jobs come back in the saved order.
    ASSERT_EQ(parts.factory->restored.size(), 2u);
    EXPECT_EQ(parts.factory->restored[0]->GetJobType(), JobType::Download);
    EXPECT_EQ(parts.factory->restored[1]->GetJobType(), JobType::Upload);
    EXPECT_TRUE(parts.factory->restored[0]->WaitForState(JobState::Running, 5s));
    EXPECT_TRUE(parts.factory->restored[1]->WaitForState(JobState::Running, 5s));
    // These jobs name nothing to resume from, so the file goes once it has been brought up to date.
    ExecutiveInspector::FlushCheckpoint(executive);
    EXPECT_FALSE(boost::filesystem::exists(env.SavedJobs()));
    RunBounded("Stop", 10s, [&] { executive.Stop(); });
    EXPECT_TRUE(boost::filesystem::exists(env.SavedJobs()));
}

TEST(ExecutiveLifecycle, RestoreReportsBadEntriesAndUnreadableFiles)
{
    ExecutiveEnvironment env;
    boost::property_tree::wptree root;
    // The first entry is rejected with the logged exception. The second is restored even though
    // its key is not of the "Job_" form, so entries are read whatever their key.
    root.add_child(L"Job_0", {}).put(L"fail", 1);
    auto& good = root.add_child(L"other key", {});
    good.put(L"JobType", 2);
    good.put(L"uid", UID_A);
    WriteSavedJobsFile(env.SavedJobs(), root);
    {
        FakeParts parts;
        CExecutive executive(parts.Make());
        executive.Start(env.ConfigFolder());
        EXPECT_TRUE(HasLine(env.log.log(), LogLevel::Error,
                            "Exception trying to restore job: Unexpected job type "
                            "(JobType::Query)"));
        ASSERT_EQ(parts.factory->restored.size(), 1u);
        EXPECT_EQ(parts.factory->restored[0]->GetUID(), UID_A);
        // The executive holds only the restored job.
        EXPECT_EQ(ExecutiveInspector::JobCount(executive), 1u);
        ExecutiveInspector::FlushCheckpoint(executive);
        EXPECT_FALSE(boost::filesystem::exists(env.SavedJobs()));
        // The restored job is released as failed before the executive is destroyed at the end of
        // the block.
        parts.factory->restored[0]->Release(JobResult::Failure);
    }

    // An unreadable file is logged and removed, nothing is restored, and the server still starts.
    std::ofstream(env.SavedJobs()) << "not an archive";
    FakeParts parts;
    CExecutive executive(parts.Make());
    executive.Start(env.ConfigFolder());
    EXPECT_TRUE(env.log->Contains("Exception trying to read job archive file ('"));
    EXPECT_TRUE(parts.factory->restored.empty());
    EXPECT_FALSE(boost::filesystem::exists(env.SavedJobs()));
    EXPECT_EQ(parts.server->m_StartUps, 1);
}

TEST(ExecutiveLifecycle, ReloadConfigurationOnlyWithoutJobs)
{
    ExecutiveEnvironment env;
    FakeParts parts;
    CExecutive executive(parts.Make());
    executive.Start(env.ConfigFolder());

    auto job = std::make_unique<FakeJob>(&executive, JobType::Download, UID_A);
    FakeJob* running = job.get();
    ExecutiveInspector::AddJob(executive, std::move(job));
    // A configuration with one server is written while a job is running. The reload is refused
    // with a warning, and the two configured servers stay.
    std::ofstream(env.Path("config") + "/config.xml")
        << "<c><servers><server><url>ftp://new/</url></server></servers></c>";
    executive.ReloadConfiguration();
    EXPECT_TRUE(HasLine(env.log.log(), LogLevel::Warn,
                        "Could not reload configuration file as jobs are still present"));
    EXPECT_EQ(executive.GetServers().size(), 2u);

    running->Release(JobResult::Failure);
    // Waits until the job's completion has returned, so no jobs remain for the reload.
    ASSERT_TRUE(running->WaitForCompletionReturned(5s));
    executive.ReloadConfiguration();
    ASSERT_EQ(executive.GetServers().size(), 1u);
    EXPECT_EQ(executive.GetServers()[0].m_Address, L"ftp://new/");

    // A configuration without servers fails to reload and keeps the current single server.
    std::ofstream(env.Path("config") + "/config.xml") << "<c/>";
    executive.ReloadConfiguration();
    EXPECT_TRUE(
        HasLine(env.log.log(), LogLevel::Error, "Exception! XML error - no servers configured"));
    EXPECT_EQ(executive.GetServers().size(), 1u);
}

TEST(ExecutiveLifecycle, ConstructionFailuresReachTheCaller)
{
    ExecutiveEnvironment env;
    FakeParts parts;
    auto broken = parts.Make();
    // A map directory factory that throws makes construction throw the same runtime_error, and a
    // missing job factory throws one too.
    broken.mapDirectory = []() -> std::unique_ptr<IMapDirectory> {
        throw std::runtime_error("directory unusable");
    };
    EXPECT_THROW(CExecutive executive(std::move(broken)), std::runtime_error);

    auto missing = parts.Make();
    missing.jobFactory = nullptr;
    EXPECT_THROW(CExecutive executive(std::move(missing)), std::runtime_error);
}
