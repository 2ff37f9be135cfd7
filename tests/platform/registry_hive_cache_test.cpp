// The registry reads a hive file once and again only after it changed, and a malformed section
// header is reported and owns the values below it instead of handing them to the section above.
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/registry.h"
#include "platform/registry_file.h"
#include "tests/platform/registry_sandbox.h"

using namespace hv::platform;

namespace {

void WriteText(const boost::filesystem::path& file, const std::string& text)
{
    std::ofstream(file.string(), std::ios::binary | std::ios::trunc) << text;
}

std::string Query(const CRegistryKey& key, const std::string& name)
{
    RegistryValue value;
    const long error = key.QueryValue(name, value);
    return error == ERROR_SUCCESS ? value.Text() : "error " + std::to_string(error);
}

std::vector<std::string>& Warnings()
{
    static std::vector<std::string> warnings;
    return warnings;
}

void CaptureWarning(const char* line)
{
    Warnings().emplace_back(line);
}

// Routes registry warnings into Warnings() for the scope.
class CapturedRegistryWarnings
{
public:
    CapturedRegistryWarnings()
    {
        Warnings().clear();
        SetRegistryWarningLog(&CaptureWarning);
    }
    ~CapturedRegistryWarnings() { SetRegistryWarningLog(nullptr); }
    CapturedRegistryWarnings(const CapturedRegistryWarnings&) = delete;
    CapturedRegistryWarnings& operator=(const CapturedRegistryWarnings&) = delete;
};

} // namespace

TEST(RegistryHiveCache, ReadsAnUnchangedHiveOnce)
{
    RegistrySandbox sandbox;
    WriteText(sandbox.MachineFile(), "[SOFTWARE\\A]\nX=REG_SZ:first\n");
    // A file written a moment ago may change again within one time stamp tick: it is kept
    // only once its time stamps are some seconds old by the clock. That passing time is what
    // the cache's rule is made of, so the test lets it pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(3100));

    const std::uint64_t before = registry_detail::HiveFileReads();
    CRegistryKey key;
    ASSERT_EQ(ERROR_SUCCESS,
              key.Open(RegistryHive::LocalMachine, "SOFTWARE\\A", RegistryAccess::ReadWrite));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(Query(key, "X"), "first");
    }
    EXPECT_EQ(registry_detail::HiveFileReads() - before, 1u);

    // Same size and modification time, rewritten in place: the status change time tells.
    struct stat status
    {
    };
    ASSERT_EQ(0, ::stat(sandbox.MachineFile().c_str(), &status));
    WriteText(sandbox.MachineFile(), "[SOFTWARE\\A]\nX=REG_SZ:other\n");
    const timespec times[2] = {status.st_atim, status.st_mtim};
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, sandbox.MachineFile().c_str(), times, 0));
    EXPECT_EQ(Query(key, "X"), "other");

    // Written through the registry: replaced by another file.
    ASSERT_EQ(ERROR_SUCCESS, key.SetString("X", "third value"));
    EXPECT_EQ(Query(key, "X"), "third value");
    WriteText(sandbox.MachineFile(), "[SOFTWARE\\A]\nX=REG_SZ:grown in size\n");
    EXPECT_EQ(Query(key, "X"), "grown in size");
}

TEST(RegistryHiveCache, MalformedHeaderIsReportedAndOwnsItsValues)
{
    RegistrySandbox sandbox;
    CapturedRegistryWarnings warnings;
    WriteText(sandbox.MachineFile(), "[SOFTWARE\\A]\n"
                                     "X=REG_SZ:a\n"
                                     "[SOFTWARE\\B\n"
                                     "Y=REG_SZ:b\n"
                                     "X=REG_SZ:wrong\n"
                                     "  [SOFTWARE\\C] trailing\n"
                                     "Z=REG_SZ:z\n"
                                     "[SOFTWARE\\D]\n"
                                     "W=REG_SZ:w\n");
    CRegistryKey a;
    ASSERT_EQ(ERROR_SUCCESS,
              a.Open(RegistryHive::LocalMachine, "SOFTWARE\\A", RegistryAccess::ReadWrite));
    EXPECT_EQ(Query(a, "X"), "a");
    EXPECT_EQ(Query(a, "Y"), "error 2");
    EXPECT_EQ(Query(a, "Z"), "error 2");
    CRegistryKey other;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              other.Open(RegistryHive::LocalMachine, "SOFTWARE\\B", RegistryAccess::Read));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              other.Open(RegistryHive::LocalMachine, "SOFTWARE\\C", RegistryAccess::Read));
    ASSERT_EQ(ERROR_SUCCESS,
              other.Open(RegistryHive::LocalMachine, "SOFTWARE\\D", RegistryAccess::Read));
    EXPECT_EQ(Query(other, "W"), "w");

    const std::string file = sandbox.MachineFile().string();
    EXPECT_EQ(Warnings(),
              (std::vector<std::string>{
                  "Registry file '" + file +
                      "' line 3: malformed section header '[SOFTWARE\\B'; the values below it "
                      "are ignored",
                  "Registry file '" + file +
                      "' line 6: malformed section header '  [SOFTWARE\\C] trailing'; the values "
                      "below it are ignored"}));

    // A new value of A goes into A, not below the malformed header.
    ASSERT_EQ(ERROR_SUCCESS, a.SetString("Y", "new"));
    EXPECT_EQ(Query(a, "Y"), "new");
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.substr(0, text.find("[SOFTWARE\\B")),
              "[SOFTWARE\\A]\nX=REG_SZ:a\nY=REG_SZ:new\n");
}
