// Every input that ever made a fuzz target fail, replayed through the same entry in the
// ordinary build: fuzz/regressions/<target>/<input>. The seeds the project's writers make
// are replayed too, so that every entry is known to take a valid input.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "fuzz/entries/fuzzentries.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

std::vector<std::uint8_t> ReadBytes(const fs::path& file)
{
    std::ifstream stream(file.string(), std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Replays every file of `folder` (when it exists) through the entry; a fault aborts the test
// program or throws.
void ReplayFolder(const hv::fuzz::FuzzEntry& entry, const fs::path& folder, std::size_t& count)
{
    if (!fs::is_directory(folder)) {
        return;
    }
    for (const fs::directory_entry& input : fs::directory_iterator(folder)) {
        SCOPED_TRACE(input.path().string());
        const std::vector<std::uint8_t> bytes = ReadBytes(input.path());
        EXPECT_NO_THROW(entry.run(bytes.data(), bytes.size()));
        ++count;
    }
}

class FuzzRegressionTest : public testing::TestWithParam<hv::fuzz::FuzzEntry>
{
};

TEST_P(FuzzRegressionTest, EveryKeptCrashingInputIsHandled)
{
    std::size_t count = 0;
    ReplayFolder(GetParam(), fs::path(HV_SOURCE_DIR) / "fuzz/regressions" / GetParam().name, count);
    RecordProperty("inputs", static_cast<int>(count));
}

TEST_P(FuzzRegressionTest, EverySeedIsHandled)
{
    ScratchFolder seeds;
    const std::string command =
        std::string(HV_FUZZ_SEEDS) + " '" + seeds.path().string() + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::size_t count = 0;
    ReplayFolder(GetParam(), seeds.path() / GetParam().name, count);
    EXPECT_GT(count, 0u) << "no seeds for " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Entries, FuzzRegressionTest, testing::ValuesIn(hv::fuzz::FuzzEntries()),
                         [](const testing::TestParamInfo<hv::fuzz::FuzzEntry>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
