// A user outside the service's group who presses Connect is told to join the group, named
// as the IPC folder's group, whichever step of the connection was refused.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>

#include "tests/support/acting_user.h"
#include "tests/support/unprivileged_child.h"
#include "window_test_support.h"

namespace {

struct AccessCase
{
    const char* name;
    // The IPC folder's mode (its group is "daemon", which "nobody" is not a member of).
    mode_t folderMode;
    // What the refusal's detail says.
    const char* refusal;
};

class ManagerWindowAccess : public ::testing::TestWithParam<AccessCase>
{
};

} // namespace

TEST_P(ManagerWindowAccess, ConnectAsOutsiderNamesTheFoldersGroup)
{
    const std::optional<Credentials> nobody = NobodyIn("");
    const group* daemon = ::getgrnam("daemon");
    if (::geteuid() != 0 || !nobody || !daemon)
        GTEST_SKIP() << "needs root, the user nobody and the group daemon";
    Watchdog watchdog(30);
    WindowTestEnvironment environment;
    const boost::filesystem::path ipc = environment.root() / "ipc";
    ASSERT_EQ(::chmod(environment.root().c_str(), 0711), 0);
    ASSERT_EQ(::chmod((environment.root() / "registry-machine.ini").c_str(), 0644), 0);
    ASSERT_EQ(::chown(ipc.c_str(), 0, daemon->gr_gid), 0);
    ASSERT_EQ(::chmod(ipc.c_str(), GetParam().folderMode), 0);
    auto window = MakeTestWindow();
    // The connect of the start (as root, before the service) has ended.
    ASSERT_TRUE(WaitUntil([&] { return ToolBarEntry(*window, 0)->isEnabled(); }));
    // The service's queue takes the folder's group, open to its members only.
    FakeService service;
    ModalAnswerer answerer;
    answerer.pressOnNextBox(QMessageBox::Ok);
    {
        ActingUser outsider(*nobody);
        ASSERT_TRUE(outsider.Active());
        ToolBarEntry(*window, 0)->trigger();
        ASSERT_TRUE(WaitUntil([&] { return answerer.texts().size() == 1; }, 10000));
    }
    const QString text = answerer.texts()[0];
    EXPECT_TRUE(text.contains("member of the group 'daemon'")) << text.toStdString();
    EXPECT_FALSE(text.contains("up and running")) << text.toStdString();
    EXPECT_TRUE(text.contains(GetParam().refusal)) << text.toStdString();
    EXPECT_EQ(StatusMessage(*window), "Disconnected");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ManagerWindowAccess,
    ::testing::Values(
        // No reply queue can be made in the folder.
        AccessCase{"ReplyQueue", 02770, "The reply queue"},
        // The reply queue is made, but the service's queue is not open to the user.
        AccessCase{"ServiceQueue", 02777, "cannot be opened"}),
    [](const ::testing::TestParamInfo<AccessCase>& info) { return info.param.name; });
