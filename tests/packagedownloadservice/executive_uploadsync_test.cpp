// An FTP upload through the executive with the real jobs: its packed archive and metadata file,
// and the folders naming them, go through the sync step before the saved jobs file names its
// deploy folder; and the file names the upload before it makes its temporary folder on the
// server.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "tests/packagedownloadservice/executive_peers.h"
#include "tests/packagedownloadservice/savedjobs_text.h"
#include "tests/plugins/curl_peers.h"
#include "tests/support/file_text.h"

using namespace DAZodOravazore;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;

namespace {

// Each sync with the saved jobs file's content at that moment.
class SyncRecord
{
public:
    void Add(const std::wstring& path, std::string savedJobs)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Syncs.emplace_back(fs::path(path), std::move(savedJobs));
    }
    std::vector<std::pair<fs::path, std::string>> Syncs()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Syncs;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::pair<fs::path, std::string>> m_Syncs;
};

class ExecutiveUploadSync : public ExecutiveWithPeers
{
protected:
    ExecutiveUploadSync()
        : ExecutiveWithPeers([this](const std::wstring& path) {
              m_Record.Add(path, ReadSavedJobs());
              return SyncArchiveFile(path);
          })
    {
    }

    std::string ReadSavedJobs() const
    {
        const fs::path file = fs::path(m_Exec.env.Path("persisted")) / "SavedJobs.bin";
        return fs::exists(file) ? ReadFileText(file) : std::string();
    }

    SyncRecord m_Record;
};

} // namespace

TEST_F(ExecutiveUploadSync, PackedFilesAreSyncedBeforeTheSavedEntryNamesThem)
{
    TestPackage package;
    package.uid = boost::uuids::random_generator()();
    package.name = "Fenwick";
    const fs::path folder = fs::path(m_Exec.env.Path("maps")) / package.name;
    WriteTestPackage(folder, package);
    const ScratchFolder served;
    const fs::path release = fs::path(m_Exec.env.Path("temp")).parent_path() / "release-mkd";
    const FtpPeer ftp(served.path(), {"--hold-mkd", release.string()});
    Start({});
    const boost::uuids::uuid notification = boost::uuids::random_generator()();
    ServerAddress server{ftp.Url(), {}};
    server.SetProperty(L"username", L"tester");
    server.SetProperty(L"password", L"secret");
    m_Exec.executive->UploadPackage(package.uid, notification, folder.wstring(), server);

    // Held while the server makes the temporary folder: the file names the upload already.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(release.string() + ".held"); }, 30s))
        << testing::PrintToString(m_Exec.server->Messages());
    fs::path location;
    for (const auto& [path, saved] : m_Record.Syncs()) {
        if (path.filename() == "archive.zip") {
            location = path.parent_path();
        }
    }
    ASSERT_FALSE(location.empty());
    const std::string named = Utf16Le(location.string());
    EXPECT_NE(ReadSavedJobs().find(named), std::string::npos);
    std::ofstream(release.string()).close();
    const std::string succeeded = "upload " + boost::uuids::to_string(notification) + " 0 ";
    EXPECT_TRUE(WaitUntil([&] { return LastMessage().rfind(succeeded, 0) == 0; }, 30s))
        << testing::PrintToString(m_Exec.server->Messages());

    // The archive, the metadata file, the deploy folder and the two folders above it, each
    // synced while the file did not yet name the deploy folder.
    std::vector<fs::path> before;
    for (const auto& [path, saved] : m_Record.Syncs()) {
        if (saved.find(named) == std::string::npos) {
            before.push_back(path);
        }
    }
    const std::vector<fs::path> expected{location / "archive.zip", location / "metadata.mrf",
                                         location, location.parent_path(),
                                         location.parent_path().parent_path()};
    for (const fs::path& path : expected) {
        EXPECT_NE(std::find(before.begin(), before.end(), path), before.end()) << path;
    }
}
