// What a crash leaves behind is removed when the service starts, and nothing else: only the
// names the service makes, only its own entries, never what a restored transfer still needs.
#include <fstream>
#include <string>

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "packagedownloadservice/executive/executive.h"
#include "packagedownloadservice/executive/savedjobsfile.h"
#include "tests/packagedownloadservice/executive_environment.h"
#include "tests/packagedownloadservice/executive_fakes.h"

namespace fs = boost::filesystem;
using namespace DAZodOravazore;

namespace {

const std::string kOwned = "0b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3";

void Touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file.string()) << "left";
}

} // namespace

TEST(ExecutiveStartupCleanup, RemovesTheLeftoversOfACrashAndNothingElse)
{
    ExecutiveEnvironment env;
    const fs::path temp = env.Path("temp");
    const fs::path maps = env.Path("maps");
    // A saved download whose partial archive is still needed.
    boost::property_tree::wptree root;
    auto& entry = root.add_child(L"Job_0", {});
    entry.put(L"JobType", 2);
    entry.put(L"uid", L"6f1c2d3e-4a5b-4c6d-8e7f-001122334455");
    entry.put(L"plugin.localAddress", (temp / (kOwned + ".zip")).wstring());
    WriteSavedJobsFile(env.SavedJobs(), root);

    const std::vector<fs::path> kept = {
        temp / (kOwned + ".zip"),
        temp / kOwned / "metadata.mrf",
        temp / "notes.txt",
        temp / "1A2B3C4D-0000-4000-8000-000000000000.zip",
        temp / "2b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3.zip.old",
        maps / "Highlands" / "metadata.mrf",
        maps / "Highlands" / "deltas" / "Winter" / "metadata.mrf",
    };
    const std::vector<fs::path> removed = {
        temp / "3b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3.zip",
        temp / "4b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3.mrf",
        temp / "5b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3",
        maps / ".hv-installing-6b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3",
        maps / "Highlands" / "deltas" / ".hv-installing-7b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3",
    };
    for (const fs::path& file : kept) {
        Touch(file);
    }
    Touch(removed[0]);
    Touch(removed[1]);
    for (std::size_t i = 2; i < removed.size(); ++i) {
        Touch(removed[i] / "map.ter");
    }
    // A link with a leftover's name, and what it points to, are not the service's to remove.
    const fs::path outside = env.Path("outside");
    Touch(outside / "precious");
    const fs::path link = temp / "8b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3";
    fs::create_directory_symlink(outside, link);

    // A package folder that links outside the map package folder: what it holds, even under
    // the names of leftovers, is not the service's.
    const fs::path linkedPackage = env.Path("linked package");
    const fs::path linkedCopy =
        linkedPackage / "deltas" / ".hv-installing-9b7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3";
    Touch(linkedCopy / "map.ter");
    Touch(linkedPackage / ".hv-installing-ab7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3" / "map.ter");
    fs::create_directory_symlink(linkedPackage, maps / "Linked");

    // A saved jobs file whose writing a crash cut short.
    const fs::path part = env.SavedJobs() + ".part";
    Touch(part);
    // A member's folder under a staging name is not the service's own (only root can hand a
    // folder to another user).
    const fs::path members = maps / ".hv-installing-cb7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3";
    if (::geteuid() == 0) {
        Touch(members / "map.ter");
        ASSERT_EQ(0, ::chown(members.c_str(), 65534, 65534));
    }

    FakeParts parts;
    CExecutive executive(parts.Make());
    executive.Start(env.ConfigFolder());
    ASSERT_EQ(parts.factory->restored.size(), 1u);
    for (const fs::path& file : kept) {
        EXPECT_TRUE(fs::exists(file)) << file;
    }
    for (const fs::path& path : removed) {
        EXPECT_FALSE(fs::exists(path)) << path;
        const bool copy = path.filename().string().rfind(".hv-installing-", 0) == 0;
        const auto lines =
            env.log->Matching(std::string(copy ? "Removed incomplete package copy '"
                                               : "Removed leftover temporary file(s) '") +
                                  path.string() + "'",
                              "[E ]");
        ASSERT_EQ(lines.size(), 1u) << path;
        EXPECT_EQ(lines[0].level, LogLevel::Info);
    }
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(maps / "Linked"));
    EXPECT_TRUE(fs::exists(linkedCopy / "map.ter"));
    EXPECT_TRUE(fs::exists(linkedPackage / ".hv-installing-ab7c1d2e-3f40-4a5b-8c6d-7e8f90a1b2c3"));
    EXPECT_TRUE(fs::exists(outside / "precious"));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(
        env.log->Matching("Removed unfinished saved jobs file '" + part.string() + "'", "").size(),
        1u);
    EXPECT_EQ(::geteuid() == 0, fs::exists(members / "map.ter"));
    EXPECT_EQ(parts.server->m_StartUps, 1);
    parts.factory->restored[0]->Release(JobResult::Failure);
}
