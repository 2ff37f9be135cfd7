#include <fstream>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem/operations.hpp>

#include "common/system/hvexception.h"
#include "common/system/systemutils.h"
#include "tests/platform/registry_sandbox.h"
#include "tests/support/capturing_logger.h"

namespace fs = boost::filesystem;

namespace {

std::string MessageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(CreateFileOfSize, SizesAndTruncates)
{
    ScratchFolder folder;
    const fs::path file = folder.path() / "archive.zip";
    std::ofstream(file.string()) << std::string(5000, 'x');
    CreateFileOfSize(file, 100);
    EXPECT_EQ(100u, fs::file_size(file));
    CreateFileOfSize(file, 0);
    EXPECT_EQ(0u, fs::file_size(file));

    const std::uint64_t large = std::uint64_t{5} << 30;
    CreateFileOfSize(file, large);
    EXPECT_EQ(large, fs::file_size(file));
    fs::remove(file);
}

TEST(CreateFileOfSize, FailuresNameTheStepAndTheError)
{
    ScratchFolder folder;
    EXPECT_EQ("CreateFile failed with 2",
              MessageOf([&] { CreateFileOfSize(folder.path() / "missing" / "file", 10); }));
    EXPECT_EQ("SetEndOfFile failed with 27", MessageOf([&] {
                  CreateFileOfSize(folder.path() / "file",
                                   std::numeric_limits<std::uint64_t>::max());
              }));
}

TEST(ThrowWindowsError, AppendsTheCodeUnsigned)
{
    EXPECT_EQ("CreateFile failed with 5",
              MessageOf([] { ThrowWindowsError("CreateFile failed with ", 5); }));
    EXPECT_EQ("x 4294967295", MessageOf([] { ThrowWindowsError("x ", -1); }));
}

TEST(CheckFreeDiskSpace, ComparesAndReportsAvailable)
{
    ScratchFolder folder;
    std::uint64_t available = 0;
    EXPECT_TRUE(CheckFreeDiskSpace(folder.path(), 0, available));
    EXPECT_GT(available, 0u);
    available = 0;
    EXPECT_FALSE(
        CheckFreeDiskSpace(folder.path(), std::numeric_limits<std::uint64_t>::max(), available));
    EXPECT_GT(available, 0u);
    EXPECT_THROW(CheckFreeDiskSpace(folder.path() / "missing", 0, available), std::exception);
}

TEST(GetTemporaryFolder, FollowsTmpdirAndThrowsForNonFolder)
{
    ScratchFolder folder;
    {
        ScopedEnvironment tmpdir("TMPDIR", folder.path().string());
        EXPECT_EQ(folder.path(), GetTemporaryFolder());
    }
    ScopedEnvironment tmpdir("TMPDIR", (folder.path() / "missing").string());
    EXPECT_THROW(GetTemporaryFolder(), std::exception);
}

TEST(IsDirectory, AnswersAndWarnsOnceForMissingPath)
{
    ScratchFolder folder;
    std::ofstream((folder.path() / "file").string()) << "x";
    ScopedCapturingLog log;
    EXPECT_TRUE(IsDirectory(folder.path().c_str()));
    EXPECT_FALSE(IsDirectory((folder.path() / "file").c_str()));
    EXPECT_FALSE(IsDirectory(nullptr));
    EXPECT_TRUE(log->Lines().empty());

    const std::string missing = (folder.path() / "missing").string();
    EXPECT_FALSE(IsDirectory(missing.c_str()));
    const auto lines = log->Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("serviceLogger", lines[0].logger);
    EXPECT_EQ(LogLevel::Warn, lines[0].level);
    EXPECT_EQ("Could not look up file attributes for '" + missing + "'. Error code: 2",
              lines[0].text);
}

TEST(OwnModule, FolderHoldsThisProgram)
{
    EXPECT_NE(nullptr, GetOwnModuleHandle());
    const fs::path folder = GetOwnModuleFolder();
    EXPECT_TRUE(folder.is_absolute());
    EXPECT_TRUE(fs::is_regular_file(folder / "common_tests"));
}

TEST(CHVException, CarriesMessageAndStack)
{
    try {
        throw CHVException("Package is broken");
    } catch (const std::exception& e) {
        EXPECT_STREQ("Package is broken", e.what());
        const auto* hv = dynamic_cast<const CHVException*>(&e);
        ASSERT_NE(nullptr, hv);
        const CHVException copy = *hv;
        EXPECT_NE(std::string::npos, copy.StackTrace().find("CHVException"));
        EXPECT_EQ(hv->StackTrace(), copy.StackTrace());
    }
}

} // namespace
