// The IPC folder hook and the checks before a queue file is opened.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "platform/ipc_folder.h"
#include "tests/packagedownloadservice/mq_testfolder.h"

namespace bi = boost::interprocess;
namespace fs = boost::filesystem;
using namespace hv::platform;

// For each folder, SharedDirectory and the Boost.Interprocess get_shared_dir hook must give the
// same path. An empty folder gives the working directory, a relative one is joined to it, an
// absolute one stays as is, and non-ASCII wide characters come out as UTF-8 bytes.
TEST(IpcFolder, HookResolvesTheFolderAgainstTheWorkingDirectory)
{
    ScopedIPCFolder scratch;
    const fs::path cwd = fs::current_path();
    struct Case
    {
        std::wstring folder;
        std::string expected;
    };
    const Case cases[] = {
        {L"", cwd.string()},
        {L"rel/ipc", (cwd / "rel/ipc").string()},
        {L"/abs/ipc", "/abs/ipc"},
        {L"/abs/\u00e9t\u00e9", "/abs/\xc3\xa9t\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SetIPCFolder(c.folder);
        EXPECT_EQ(SharedDirectory(), c.expected);
        std::string hook;
        bi::ipcdetail::get_shared_dir(hook);
        EXPECT_EQ(hook, c.expected);
    }
}

// Per the table, only "HV_" followed by exactly eight digits is a client queue name. Other HV_
// names, and even the lowercase prefix, are still queue names. Path separators, the empty name, an
// embedded NUL and a 65-character name are refused; the NUL case is built with an explicit length
// of 11 so the string keeps the characters after the NUL.
TEST(IpcFolder, QueueNames)
{
    struct Case
    {
        std::string name;
        bool queue;
        bool client;
    };
    const Case cases[] = {
        {"HV_00004242", true, true},
        {"HV_KessvarServerV1", true, false},
        {"HV_0000424", true, false},
        {"HV_000042421", true, false},
        {"HV_0000424x", true, false},
        {"hv_00004242", true, false},
        {"../HV_000042", false, false},
        {"HV_0000/424", false, false},
        {"", false, false},
        {std::string("HV_0000\0"
                     "424",
                     11),
         false, false},
        {std::string(65, 'a'), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsQueueName(c.name), c.queue) << c.name;
        EXPECT_EQ(IsClientQueueName(c.name), c.client) << c.name;
    }
}

// A umask of 077 would strip every group bit, so the 0660 expected below shows that CreateQueue
// sets the mode itself. The umask is put back at once so later file creation in the process is
// unaffected.
TEST(IpcFolder, CreatedQueueIsAFileOfTheComputedSizeOpenToOwnerAndGroup)
{
    ScopedIPCFolder scratch;
    const mode_t old = ::umask(077);
    auto queue = CreateQueue("HV_00000001", 25, 20480);
    ::umask(old);
    struct stat info
    {
    };
    ASSERT_EQ(::stat(scratch.File("HV_00000001").c_str(), &info), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(info.st_size), QueueFileSize(25, 20480));
    EXPECT_EQ(info.st_mode & 0777, 0660u);

    // Reopening with the same limits must report the 25-message capacity it was created with.
    auto opened = OpenQueue("HV_00000001", 25, 20480);
    EXPECT_EQ(opened->get_max_msg(), 25u);
    // Creating an existing name throws. RemoveQueue is true only while the file exists, and false
    // for a name with a path part.
    EXPECT_THROW(CreateQueue("HV_00000001", 25, 20480), bi::interprocess_exception);
    EXPECT_TRUE(RemoveQueue("HV_00000001"));
    EXPECT_FALSE(RemoveQueue("HV_00000001"));
    EXPECT_FALSE(RemoveQueue("../HV_00000001"));
}

// Each case prepares a file and returns its name, and OpenQueue with limits 25 and 20480 must
// throw the listed error code in under a second.
TEST(IpcFolder, OpenRefusesUnusableFilesQuickly)
{
    ScopedIPCFolder scratch;
    const std::uint64_t size = QueueFileSize(25, 20480);
    const auto writeFile = [&](const std::string& name, std::uint64_t bytes) {
        std::ofstream(scratch.File(name).string(), std::ios::binary)
            << std::string(static_cast<std::size_t>(bytes), '\0');
    };
    struct Case
    {
        std::string what;
        std::function<std::string()> prepare; // returns the name to open
        int code;
    };
    // A zero-filled file of the right size counts as corrupted rather than a size error. A folder
    // and a symlink, even one pointing at a valid queue, are refused as corrupted, and a queue
    // made with a smaller message size fails the size check.
    const Case cases[] = {
        {"missing", [] { return std::string("HV_00000002"); }, bi::not_found_error},
        {"bad name", [] { return std::string("../HV_00000002"); }, bi::invalid_argument},
        {"empty file",
         [&] {
             writeFile("HV_00000003", 0);
             return std::string("HV_00000003");
         },
         bi::size_error},
        {"zero-filled file of the right size",
         [&] {
             writeFile("HV_00000004", size);
             return std::string("HV_00000004");
         },
         bi::corrupted_error},
        {"folder",
         [&] {
             fs::create_directory(scratch.File("HV_00000005"));
             return std::string("HV_00000005");
         },
         bi::corrupted_error},
        {"symlink to a real queue",
         [&] {
             CreateQueue("HV_00000006", 25, 20480);
             fs::create_symlink(scratch.File("HV_00000006"), scratch.File("HV_00000007"));
             return std::string("HV_00000007");
         },
         bi::corrupted_error},
        {"queue of other limits",
         [&] {
             CreateQueue("HV_00000008", 25, 10240);
             return std::string("HV_00000008");
         },
         bi::size_error},
    };
    for (const Case& c : cases) {
        const std::string name = c.prepare();
        const auto start = std::chrono::steady_clock::now();
        try {
            OpenQueue(name, 25, 20480);
            ADD_FAILURE() << c.what << " opened";
        } catch (const bi::interprocess_exception& e) {
            EXPECT_EQ(e.get_error_code(), c.code) << c.what << ": " << e.what();
            // A missing file must also carry ENOENT as its native error.
            if (c.code == bi::not_found_error) {
                EXPECT_EQ(e.get_native_error(), ENOENT);
            }
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.what;
    }
}

// SendDeadline(5) must land on a whole second within (now + 4 s − 50 ms, now + 5 s], which fits
// the current time cut to the second plus five.
TEST(IpcFolder, SendDeadlineIsWholeUtcSecondsAhead)
{
    namespace pt = boost::posix_time;
    const pt::ptime before = pt::microsec_clock::universal_time();
    const pt::ptime deadline = SendDeadline(5);
    EXPECT_EQ(deadline.time_of_day().fractional_seconds(), 0);
    // The whole-second clock reads the kernel's coarse time, which may lag the precise clock
    // by a few milliseconds.
    EXPECT_GT(deadline, before + pt::seconds(4) - pt::milliseconds(50));
    EXPECT_LE(deadline, before + pt::seconds(5));
}
