// Many downloads asked for at once, through the real service program and the client library,
// from the simulated server that finds every package: every one of them ends, once, under its
// own UUID (a simulated archive cannot be installed, so each ends failed at its installation).
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/optional.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <gtest/gtest.h>

#include "client/packagedownloadclient.h"
#include "packagedownloadservice/protocol/queues.h"
#include "platform/ipc_folder.h"
#include "tests/packagedownloadservice/system_client_events.h"
#include "tests/packagedownloadservice/wayfarel_fixture.h"

namespace fs = boost::filesystem;
using namespace PackageDownload;
using namespace std::chrono_literals;

namespace {

class SystemDownloadBurst : public WayfarelFixture
{
protected:
    SystemDownloadBurst() : m_PreviousIPCFolder(hv::platform::GetIPCFolder()) {}
    ~SystemDownloadBurst() override { hv::platform::SetIPCFolder(m_PreviousIPCFolder); }

    void SetUp() override
    {
        WayfarelFixture::SetUp();
        WriteConfiguration("<url>dummy://localhost</url><forcePresent>true</forcePresent>");
        hv::platform::SetIPCFolder(IpcFolder().wstring());
    }

    void Progressed()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Progress;
    }
    void Finished(const boost::uuids::uuid& uid)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Results[uid];
    }
    std::size_t ResultCount()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Results.size();
    }
    // Everything the client has heard so far: it changes while the downloads go on.
    std::size_t Heard()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Progress + m_Results.size();
    }

    std::wstring m_PreviousIPCFolder;
    std::mutex m_Mutex;
    std::size_t m_Progress = 0;
    std::map<boost::uuids::uuid, int> m_Results;
};

} // namespace

// A burst of downloads: none of them waits for good behind the others' server queries, and
// each ends once.
TEST_F(SystemDownloadBurst, HundredSixtyDownloadsAskedAtOnceEachEndOnce)
{
    constexpr std::size_t kDownloads = 160;
    NotifySocket notify(m_Root.path() / "notify.sock");
    const auto service = Start(notify);
    ASSERT_TRUE(notify.WaitFor("READY=1", 20s)) << Log();
    ASSERT_TRUE(
        WaitUntil([&] { return fs::exists(IpcFolder() / DAZodOravazore::kServerQueueName); }, 20s))
        << Log();
    CPackageDownloadClient client([this](PackageDownloadNotification) { Progressed(); },
                                  [this](boost::uuids::uuid uid, DownloadResult) { Finished(uid); },
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(ConnectWhenReady(client)) << Log();

    std::set<boost::uuids::uuid> asked;
    boost::uuids::random_generator random;
    while (asked.size() < kDownloads) {
        const boost::uuids::uuid uid = random();
        asked.insert(uid);
        client.DownloadPackage(uid, boost::none, boost::none);
    }
    // However long the burst takes on this machine, as long as the downloads move on.
    EXPECT_TRUE(WaitUntilWhileMoving([&] { return ResultCount() == kDownloads; },
                                     [&] { return Heard(); }, 60s))
        << ResultCount() << " results";
    client.Disconnect();
    service->Signal(SIGTERM);
    EXPECT_EQ(service->Wait(30s), std::optional<int>(0)) << Output();

    std::lock_guard<std::mutex> lock(m_Mutex);
    std::set<boost::uuids::uuid> ended;
    for (const auto& [uid, count] : m_Results) {
        EXPECT_EQ(count, 1) << uid;
        ended.insert(uid);
    }
    EXPECT_EQ(ended, asked);
}
