#pragma once
// The real service program with this process's IPC folder set to the service's, so that test
// clients reach it; its request queue is a file there.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/filesystem/path.hpp>

#include "packagedownloadservice/protocol/queues.h"
#include "platform/ipc_folder.h"
#include "platform/unique_fd.h"
#include "tests/packagedownloadservice/wayfarel_fixture.h"

// A queue file whose builder has marked it usable.
inline bool Initialised(const boost::filesystem::path& path)
{
    const hv::platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::uint32_t state = 0;
    return file && ::pread(file.get(), &state, sizeof state, 0) == sizeof state && state == 2;
}

class WayfarelQueueFixture : public WayfarelFixture
{
public:
    void SetUp() override
    {
        WayfarelFixture::SetUp();
        hv::platform::SetIPCFolder(IpcFolder().wstring());
    }

    boost::filesystem::path RequestQueue() const
    {
        return IpcFolder() / DAZodOravazore::kServerQueueName;
    }

    std::unique_ptr<ChildProcess> StartAndWaitForQueue(NotifySocket& notify)
    {
        auto service = Start(notify);
        EXPECT_TRUE(
            WaitUntil([&] { return Initialised(RequestQueue()); }, std::chrono::seconds(20)))
            << Output();
        return service;
    }
};
