// The single-instance lock, each try in a process of its own as an instance of the application
// takes it: one instance per user, whichever runtime folder the user has, and the lock of an
// ended instance free again.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "manager/instancelock.h"
#include "tests/support/group_member.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

enum class Outcome
{
    Taken, // the process keeps the lock until it is killed
    Refused,
    Failed,
};

// A process that tries the lock at its default place, as "nobody" or as this process's user,
// with the environment changed; it keeps a taken lock until the object goes away.
class Instance
{
public:
    Instance(bool asNobody, const std::vector<std::pair<std::string, const char*>>& environment)
    {
        int channel[2];
        if (::pipe(channel) != 0) {
            throw std::runtime_error("pipe failed");
        }
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::close(channel[0]);
            for (const auto& [name, value] : environment) {
                value ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str());
            }
            if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 ||
                             ::setuid(kNobody) != 0)) {
                ::_exit(1);
            }
            std::string report;
            bool keep = false;
            try {
                CInstanceLock lock(CInstanceLock::DefaultPath());
                keep = lock.TryLock();
                report = (keep ? "T" : "R") + lock.Path();
                Write(channel[1], report);
                while (keep) {
                    ::pause();
                }
            } catch (const std::exception& error) {
                Write(channel[1], std::string("F") + error.what());
            }
            ::_exit(0);
        }
        ::close(channel[1]);
        char buffer[4096];
        ssize_t size = 0;
        while ((size = ::read(channel[0], buffer, sizeof buffer)) > 0) {
            m_Report.append(buffer, static_cast<std::size_t>(size));
            if (m_Report.size() > 1 && m_Report.back() == '\n') {
                break;
            }
        }
        ::close(channel[0]);
        if (!m_Report.empty() && m_Report.back() == '\n') {
            m_Report.pop_back();
        }
    }
    ~Instance() { End(); }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    Outcome Result() const
    {
        return m_Report.rfind('T', 0) == 0   ? Outcome::Taken
               : m_Report.rfind('R', 0) == 0 ? Outcome::Refused
                                             : Outcome::Failed;
    }
    // The lock file's path, or why the lock could not be tried.
    std::string Detail() const { return m_Report.empty() ? "" : m_Report.substr(1); }

    // Ends the process as a kill ends an instance.
    void End()
    {
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
            m_Pid = -1;
        }
    }

private:
    static void Write(int fd, const std::string& text)
    {
        const std::string line = text + "\n";
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    }

    pid_t m_Pid = -1;
    std::string m_Report;
};

::testing::AssertionResult Is(const Instance& instance, Outcome expected)
{
    if (instance.Result() == expected) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the instance reported: " << instance.Detail();
}

// A runtime folder as the session manager makes it: the user's own, closed to others.
fs::path RuntimeFolder(const fs::path& parent, const std::string& name, uid_t owner)
{
    const fs::path folder = parent / name;
    fs::create_directories(folder);
    EXPECT_EQ(::chmod(folder.c_str(), 0700), 0);
    EXPECT_EQ(::chown(folder.c_str(), owner, owner == 0 ? 0 : kNobody), 0);
    return folder;
}

} // namespace

TEST(InstanceLock, OneUserRunsOneInstanceAndAnEndedOneLeavesTheLockFree)
{
    ScratchFolder scratch;
    const fs::path runtime = RuntimeFolder(scratch.path(), "runtime", ::geteuid());
    const std::vector<std::pair<std::string, const char*>> environment = {
        {"XDG_RUNTIME_DIR", runtime.c_str()}};

    auto first = std::make_unique<Instance>(false, environment);
    ASSERT_TRUE(Is(*first, Outcome::Taken));
    EXPECT_EQ(first->Detail(), (runtime / "TallyrookMutex").string());
    {
        // A refused instance (as one under --ignorelock) ends without freeing or removing
        // anything.
        const Instance second(false, environment);
        EXPECT_TRUE(Is(second, Outcome::Refused));
    }
    EXPECT_TRUE(fs::exists(runtime / "TallyrookMutex"));
    EXPECT_TRUE(Is(Instance(false, environment), Outcome::Refused));

    first->End(); // as a kill ends it
    EXPECT_TRUE(Is(Instance(false, environment), Outcome::Taken));
}

TEST(InstanceLock, TwoUsersRunOneInstanceEach)
{
    if (!CanRunAsMember()) {
        GTEST_SKIP() << "a second user needs root";
    }
    ScratchFolder scratch;
    fs::permissions(scratch.path(), fs::perms(0711));
    const fs::path own = RuntimeFolder(scratch.path(), "own", ::geteuid());
    const fs::path others = RuntimeFolder(scratch.path(), "others", kNobody);

    const Instance mine(false, {{"XDG_RUNTIME_DIR", own.c_str()}});
    ASSERT_TRUE(Is(mine, Outcome::Taken));
    const Instance theirs(true, {{"XDG_RUNTIME_DIR", others.c_str()}});
    EXPECT_TRUE(Is(theirs, Outcome::Taken));
    EXPECT_TRUE(Is(Instance(true, {{"XDG_RUNTIME_DIR", others.c_str()}}), Outcome::Refused));
    EXPECT_TRUE(Is(Instance(false, {{"XDG_RUNTIME_DIR", own.c_str()}}), Outcome::Refused));
}

// A runtime folder that is missing, one that others may enter, or one of another user's is not
// used: each user gets a folder of its own under its home's state folder, which no other user
// can make first (a folder planted under the old name in the temporary folder changes nothing).
TEST(InstanceLock, WithoutAPrivateRuntimeFolderEachUserGetsAFolderInItsHome)
{
    if (!CanRunAsMember()) {
        GTEST_SKIP() << "a second user needs root";
    }
    if (fs::exists("/run/user/" + std::to_string(::geteuid()))) {
        GTEST_SKIP() << "this user has a runtime folder of its own";
    }
    ScratchFolder scratch;
    fs::permissions(scratch.path(), fs::perms(0711));
    const fs::path temporary = scratch.path() / "tmp";
    fs::create_directories(temporary);
    fs::permissions(temporary, fs::perms(01777));
    RuntimeFolder(temporary, "tallyrook-" + std::to_string(::geteuid()), kNobody);
    const fs::path myHome = RuntimeFolder(scratch.path(), "home-mine", ::geteuid());
    const fs::path theirHome = RuntimeFolder(scratch.path(), "home-theirs", kNobody);
    const fs::path open = RuntimeFolder(scratch.path(), "open", ::geteuid());
    fs::permissions(open, fs::perms(0755));
    const fs::path others = RuntimeFolder(scratch.path(), "others", kNobody);
    const fs::path mine = myHome / ".local/state/tallyrook";
    const fs::path theirs = theirHome / ".local/state/tallyrook";

    struct Case
    {
        const char* what;
        const char* runtime;
    };
    for (const Case& c : {Case{"no runtime folder", nullptr}, Case{"0755", open.c_str()},
                          Case{"another user's", others.c_str()}}) {
        SCOPED_TRACE(std::string("runtime folder: ") + c.what);
        const auto environment = [&](const fs::path& home) {
            return std::vector<std::pair<std::string, const char*>>{{"XDG_RUNTIME_DIR", c.runtime},
                                                                    {"XDG_STATE_HOME", nullptr},
                                                                    {"TMPDIR", temporary.c_str()},
                                                                    {"HOME", home.c_str()}};
        };
        const Instance first(false, environment(myHome));
        ASSERT_TRUE(Is(first, Outcome::Taken));
        EXPECT_EQ(first.Detail(), (mine / "TallyrookMutex").string());
        struct stat status
        {
        };
        ASSERT_EQ(::lstat(mine.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(status.st_uid, ::geteuid());
        EXPECT_TRUE(Is(Instance(false, environment(myHome)), Outcome::Refused));
        if (c.runtime != others.c_str()) {
            const Instance theirs_(true, environment(theirHome));
            ASSERT_TRUE(Is(theirs_, Outcome::Taken));
            EXPECT_EQ(theirs_.Detail(), (theirs / "TallyrookMutex").string());
        }
    }
    // $XDG_STATE_HOME comes first; an own folder there that others could enter is closed.
    const fs::path state = scratch.path() / "state";
    fs::create_directories(state / "tallyrook");
    fs::permissions(state / "tallyrook", fs::perms(0755));
    const Instance custom(false, {{"XDG_RUNTIME_DIR", nullptr},
                                  {"XDG_STATE_HOME", state.c_str()},
                                  {"HOME", myHome.c_str()}});
    ASSERT_TRUE(Is(custom, Outcome::Taken));
    EXPECT_EQ(custom.Detail(), (state / "tallyrook/TallyrookMutex").string());
    EXPECT_EQ(fs::status(state / "tallyrook").permissions(), fs::perms(0700));
    // Another user's state folder (as `su` leaves it in the environment) is not used.
    const Instance elsewhere(false, {{"XDG_RUNTIME_DIR", nullptr},
                                     {"XDG_STATE_HOME", theirHome.c_str()},
                                     {"HOME", myHome.c_str()}});
    ASSERT_TRUE(Is(elsewhere, Outcome::Taken));
    EXPECT_EQ(elsewhere.Detail(), (mine / "TallyrookMutex").string());
}

// A runtime folder that others may enter or read is not the user's private place: the lock
// goes elsewhere.
TEST(InstanceLock, ARuntimeFolderOpenToOthersIsNotUsed)
{
    ScratchFolder scratch;
    for (const unsigned int mode : {0755u, 0750u, 0711u, 0701u}) {
        SCOPED_TRACE(mode);
        const fs::path runtime =
            RuntimeFolder(scratch.path(), "runtime" + std::to_string(mode), ::geteuid());
        ASSERT_EQ(::chmod(runtime.c_str(), mode), 0);
        const char* previous = std::getenv("XDG_RUNTIME_DIR");
        const std::string kept = previous ? previous : "";
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::string path;
        try {
            path = CInstanceLock::DefaultPath();
        } catch (const std::exception&) {
        }
        if (previous)
            ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_NE(path.rfind(runtime.string(), 0), 0u) << path;
    }
}
