// The service program's log files across starts.
#include <csignal>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "tests/packagedownloadservice/wayfarel_fixture.h"

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

class WayfarelLogFiles : public WayfarelFixture
{
protected:
    // One start of the service up to running, and its stop.
    void RunOnce()
    {
        NotifySocket notify(m_Root.path() / "notify.sock");
        auto service = Start(notify);
        ASSERT_TRUE(notify.WaitFor("READY=1", 20s)) << Output();
        service->Signal(SIGTERM);
        EXPECT_EQ(service->Wait(60s), std::optional<int>(0)) << Output();
    }
    // The files of the log folder with their sizes, by name.
    std::map<std::string, std::uintmax_t> LogFiles() const
    {
        std::map<std::string, std::uintmax_t> files;
        for (fs::directory_iterator it(m_Root.path() / "logs"), end; it != end; ++it) {
            files[it->path().filename().string()] = fs::file_size(it->path());
        }
        return files;
    }
};

} // namespace

TEST_F(WayfarelLogFiles, NoStartLeavesAnEmptyLogFile)
{
    ASSERT_NO_FATAL_FAILURE(RunOnce());
    auto files = LogFiles();
    ASSERT_EQ(files.size(), 1u) << ::testing::PrintToString(files);
    EXPECT_GT(files["serviceLog.txt"], 0u);

    // The next start moves the first run's log aside.
    ASSERT_NO_FATAL_FAILURE(RunOnce());
    files = LogFiles();
    ASSERT_EQ(files.size(), 2u) << ::testing::PrintToString(files);
    EXPECT_GT(files["serviceLog.txt"], 0u);
    EXPECT_GT(files["serviceLog_0.txt"], 0u);
}
