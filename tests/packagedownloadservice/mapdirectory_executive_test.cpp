// The executive with the real map package directory: a package folder that cannot be loaded
// costs only that package, never the rest of the start.
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "common/mappackage/mapdirectory.h"
#include "common/resource/resourceutils.h"
#include "tests/packagedownloadservice/executive_environment.h"
#include "tests/packagedownloadservice/executive_fakes.h"

using namespace std::chrono_literals;

TEST(MapDirectoryExecutive, BadPackageFolderLeavesTheStartComplete)
{
    ExecutiveEnvironment env;
    // The folder name is appended as text to env.Path's result before it becomes a path.
    const boost::filesystem::path package = env.Path("maps") + "/broken";
    boost::filesystem::create_directories(package);
    // The uid text is not a valid UUID, so loading this one package fails while it is parsed.
    ResourceUtils::CreateTextResourceFile(
        package / "metadata.mrf", "<mappackage version=\"10\"><uid>1234</uid></mappackage>");

    FakeParts parts;
    ExecutiveParts made = parts.Make();
    // The real map directory replaces the fake one, so the failure comes from actual loading.
    made.mapDirectory = [] { return CreateMapDirectory(); };
    DAZodOravazore::CExecutive executive(std::move(made));
    executive.Start(env.ConfigFolder());

    const CapturedLog& log = env.log.log();
    EXPECT_TRUE(log.Contains("[LOCAL] Exception trying to create map package with path '" +
                                 (package / "metadata.mrf").string() + "' (invalid uuid string)",
                             "serviceLogger"));
    EXPECT_TRUE(log.Contains("Done Refreshing mappackage directory, 0 map package(s) "
                             "successfully loaded",
                             "serviceLogger"));
    EXPECT_TRUE(
        log.Contains("CMapDirectoryException! The default map could not be loaded!", "[E ]"));
    // The failure stays within the directory's own log lines and is not reported again as a
    // general exception.
    EXPECT_FALSE(log.Contains("Exception! invalid uuid string", "[E ]"));
    // A single server start-up shows that the start went on.
    EXPECT_EQ(parts.server->m_StartUps, 1);
    EXPECT_TRUE(log.Contains("Started", "[E ]"));

    executive.RefreshPackageDirectory();
    // The refresh loads the same folder and fails it the same way, so two "0 map package(s)" lines
    // are logged.
    EXPECT_EQ(log.Matching("0 map package(s) successfully loaded").size(), 2u);
    // Bounded to 10 s, so a hanging Stop fails the test instead of blocking it.
    RunBounded("Stop", 10s, [&] { executive.Stop(); });
}
