// Connect when the IPC folder's file system has no room for the reply queue: a clear error,
// no fault, and nothing half-made left in the folder.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "tests/client/client_test_support.h"
#include "tests/packagedownloadservice/mq_testfolder.h"
#include "tests/support/tmpfs_mount.h"

using namespace clienttest;
namespace fs = boost::filesystem;

namespace {

struct FullFolder
{
    const char* name;
    const char* options; // of the tmpfs mounted over the IPC folder
};

// No room for the file's bytes, and no inode left for a new file.
const FullFolder kFullFolders[] = {
    {"NoSpace", "size=64k"},
    {"NoInode", "size=1m,nr_inodes=2"},
};

// Writes into `file` until the file system refuses; true when it refused for lack of room.
bool FillUp(const fs::path& file)
{
    const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return errno == ENOSPC;
    }
    const std::vector<char> block(4096, 'x');
    bool full = false;
    for (;;) {
        if (::write(descriptor, block.data(), block.size()) < 0) {
            full = errno == ENOSPC;
            break;
        }
    }
    ::close(descriptor);
    return full;
}

std::vector<std::string> Entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

class ClientFullFolder : public ::testing::TestWithParam<FullFolder>
{
protected:
    ScopedIPCFolder m_Folder;
    ClientEvents m_Events;
};

} // namespace

TEST_P(ClientFullFolder, ConnectSaysThereIsNoRoomAndLeavesNothing)
{
    const TmpfsMount tmpfs(m_Folder.Path(), GetParam().options);
    if (!tmpfs.Mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    ASSERT_TRUE(FillUp(m_Folder.File("filler")));
    const std::vector<std::string> before = Entries(m_Folder.Path());

    auto client = m_Events.MakeClient();
    try {
        client->Connect();
        FAIL() << "Connect succeeded on a full file system";
    } catch (const CPackageDownloadException& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("The IPC folder '" + m_Folder.Path().string() + "' has no room"),
                  std::string::npos)
            << what;
        EXPECT_NE(what.find("No space left on device"), std::string::npos) << what;
    }
    EXPECT_FALSE(client->IsConnected());
    EXPECT_EQ(Entries(m_Folder.Path()), before) << "a half-made queue was left behind";
    client.reset();
    EXPECT_EQ(Entries(m_Folder.Path()), before);
}

INSTANTIATE_TEST_SUITE_P(Folders, ClientFullFolder, testing::ValuesIn(kFullFolders),
                         [](const testing::TestParamInfo<FullFolder>& info) {
                             return std::string(info.param.name);
                         });
