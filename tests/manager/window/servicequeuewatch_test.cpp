// The watch of the service's queue file tells the file it opened from any other file under
// the same name: a service that stopped removes its queue, a restarted one makes a new one.
#include <fstream>

#include <boost/filesystem/operations.hpp>

#include "manager/servicequeuewatch.h"
#include "packagedownloadservice/protocol/queues.h"
#include "platform/ipc_folder.h"
#include "window_test_support.h"

TEST(ManagerServiceQueueWatch, OnlyTheFileItOpenedIsTheSame)
{
    WindowTestEnvironment environment;
    const boost::filesystem::path name =
        boost::filesystem::path(hv::platform::SharedDirectory()) / DAZodOravazore::kServerQueueName;
    const boost::filesystem::path aside = name.parent_path() / "aside";
    CServiceQueueWatch none;
    EXPECT_FALSE(none.IsSameFile());

    std::ofstream(name.string()) << "queue";
    CServiceQueueWatch watch;
    watch.Open();
    EXPECT_TRUE(watch.IsSameFile());

    // Renamed aside, and a new file of the same size and times placed under the name.
    boost::filesystem::rename(name, aside);
    EXPECT_FALSE(watch.IsSameFile());
    std::ofstream(name.string()) << "queue";
    boost::filesystem::last_write_time(name, boost::filesystem::last_write_time(aside));
    EXPECT_FALSE(watch.IsSameFile());

    // The file it opened back in its place.
    boost::filesystem::remove(name);
    boost::filesystem::rename(aside, name);
    EXPECT_TRUE(watch.IsSameFile());
    boost::filesystem::remove(name);
    EXPECT_FALSE(watch.IsSameFile());
}
