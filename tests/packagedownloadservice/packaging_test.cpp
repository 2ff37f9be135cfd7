// What an administrator installs: the systemd unit passes systemd's own checks and is
// sandboxed, and the sysusers.d and tmpfiles.d files make the service's user, group and
// folders as the unit expects them.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/file_text.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

// HV_SOURCE_DIR is the source tree, so the files checked are the ones in the repository rather
// than installed copies.
const fs::path kPackaging = fs::path(HV_SOURCE_DIR) / "packaging";

// The status stays -1 unless the command ran and exited normally.
struct CommandResult
{
    int status = -1;
    std::string output;
};

// Runs a shell command with a time limit; its standard output and error together.
CommandResult RunCommand(const std::string& command)
{
    // The command runs under `timeout 60`, which exits with 124 when time runs out, and stderr is
    // merged into the output. The status stays -1 if popen fails or the shell ends by a signal.
    CommandResult result;
    FILE* pipe = ::popen(("timeout 60 " + command + " 2>&1").c_str(), "r");
    if (!pipe) {
        return result;
    }
    char buffer[4096];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        result.output.append(buffer, count);
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool HaveTool(const char* tool)
{
    // `command -v` exits 0 only when the tool is found on PATH.
    return RunCommand(std::string("sh -c 'command -v ") + tool + "'").status == 0;
}

// The id of a name in a passwd or group file.
long IdOf(const fs::path& file, const std::string& name)
{
    // The rfind at position 0 is a prefix test on "name:". The id is the field after the next
    // colon. For "wayfarel:x:990:…" the search starts after "wayfarel:", finds the colon after
    // "x", and stol reads 990, stopping at the following ':'. Returns -1 when the name is absent.
    std::istringstream lines(ReadFileText(file));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            const auto first = line.find(':', name.size() + 1);
            return std::stol(line.substr(first + 1));
        }
    }
    return -1;
}

// Whether a folder lies in one of the unit's ReadWritePaths=.
bool UnitMayWrite(const std::string& folder)
{
    // The pattern needs a newline before ReadWritePaths=, so a setting on the file's very first
    // line is not found. Only the first such line is read.
    std::smatch line;
    const std::string unit = ReadFileText(kPackaging / "wayfarel.service");
    if (!std::regex_search(unit, line, std::regex("\nReadWritePaths=([^\n]*)"))) {
        return false;
    }
    std::istringstream paths(line[1].str());
    for (std::string path; paths >> path;) {
        // A leading '-' is systemd's mark for a path that may be missing, so it is dropped before
        // comparing.
        path = path[0] == '-' ? path.substr(1) : path;
        // The test is an exact match or a prefix ending in '/'. /var/lib/harrowvane covers
        // /var/lib/harrowvane/tmp but not /var/lib/harrowvanex.
        if (folder == path || folder.rfind(path + "/", 0) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST(Packaging, UnitPassesVerificationAndIsSandboxed)
{
    if (!HaveTool("systemd-analyze")) {
        GTEST_SKIP() << "systemd-analyze is not installed";
    }
    ScratchFolder scratch;
    // The unit as installed, but starting the program that was just built.
    std::string unit = ReadFileText(kPackaging / "wayfarel.service");
    // The installed binary path is swapped for the build output, so verify checks an executable
    // that exists.
    unit = std::regex_replace(unit, std::regex("/opt/harrowvane/bin/Wayfarel"),
                              HV_BINARY_DIR "/packagedownloadservice/Wayfarel");
    const fs::path file = scratch.path() / "wayfarel.service";
    WriteFileText(file, unit);

    const CommandResult verify = RunCommand("systemd-analyze verify '" + file.string() + "'");
    EXPECT_EQ(verify.status, 0) << verify.output;
    // verify must also print nothing, so any warning fails the test even when the exit status is
    // 0.
    EXPECT_EQ(verify.output, "");

    const CommandResult security =
        RunCommand("systemd-analyze security --offline=yes --no-pager '" + file.string() + "'");
    std::cout << security.output;
    std::smatch level;
    ASSERT_TRUE(std::regex_search(security.output, level,
                                  std::regex("Overall exposure level for wayfarel.service: "
                                             "([0-9.]+) ([A-Z]+)")))
        << security.output;
    // The printed score must be below 2.0 and its label OK. The full report goes to stdout so a
    // failure can be read.
    EXPECT_LT(std::stod(level[1]), 2.0) << security.output;
    EXPECT_EQ(level[2], "OK");

    for (const char* setting :
         {"User=wayfarel", "Group=harrowvane", "NoNewPrivileges=yes", "ProtectSystem=strict",
          "PrivateTmp=yes", "ProtectHome=yes", "TasksMax=512"}) {
        // Each setting must be a whole line. The surrounding newlines stop a longer value such as
        // TasksMax=5120 from matching, and also a commented-out setting.
        EXPECT_NE(unit.find(std::string("\n") + setting + "\n"), std::string::npos) << setting;
    }
}

TEST(Packaging, SysusersAndTmpfilesMakeTheUserGroupAndFolders)
{
    if (!HaveTool("systemd-sysusers") || !HaveTool("systemd-tmpfiles")) {
        GTEST_SKIP() << "systemd-sysusers or systemd-tmpfiles is not installed";
    }
    ScratchFolder scratch;
    const fs::path root = scratch.path() / "root";
    fs::create_directories(root / "etc");
    // The preset users group with gid 100 is the group expected on the maps folder below.
    WriteFileText(root / "etc" / "group", "users:x:100:\n");
    const CommandResult users =
        RunCommand("systemd-sysusers --root='" + root.string() + "' '" +
                   (kPackaging / "sysusers.d" / "harrowvane.conf").string() + "'");
    ASSERT_EQ(users.status, 0) << users.output;
    const long uid = IdOf(root / "etc" / "passwd", "wayfarel");
    const long gid = IdOf(root / "etc" / "group", "harrowvane");
    ASSERT_GT(uid, 0);
    ASSERT_GT(gid, 0);
    // A system user: below the range of login users.
    EXPECT_LT(uid, 1000);
    // The passwd entry must have harrowvane's gid as wayfarel's primary group.
    EXPECT_NE(ReadFileText(root / "etc" / "passwd")
                  .find("wayfarel:x:" + std::to_string(uid) + ":" + std::to_string(gid) + ":"),
              std::string::npos);

    const CommandResult folders =
        RunCommand("systemd-tmpfiles --root='" + root.string() + "' --create '" +
                   (kPackaging / "tmpfiles.d" / "harrowvane.conf").string() + "'");
    ASSERT_EQ(folders.status, 0) << folders.output;
    struct Expected
    {
        const char* path;
        mode_t mode;
        long group;
    };
    // The unit's writable folders, each the service's own.
    for (const Expected& folder :
         {Expected{"run/harrowvane/ipc", 03770, gid}, Expected{"var/lib/harrowvane", 0750, gid},
          Expected{"var/lib/harrowvane/tmp", 0700, gid}, Expected{"var/log/harrowvane", 0750, gid},
          Expected{"srv/harrowvane/maps", 02775, 100}}) {
        // The mode is compared with 07777, so the special bits count too. 03770 is setgid plus
        // sticky plus rwxrwx---, and 02775 is setgid plus rwxrwxr-x.
        struct stat status
        {
        };
        ASSERT_EQ(::stat((root / folder.path).c_str(), &status), 0) << folder.path;
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << folder.path;
        EXPECT_EQ(status.st_mode & 07777, folder.mode) << folder.path;
        // Every folder, including maps with its different group, must belong to the service user.
        EXPECT_EQ(static_cast<long>(status.st_uid), uid) << folder.path;
        EXPECT_EQ(static_cast<long>(status.st_gid), folder.group) << folder.path;
        // Each created folder must also be writable under the unit's sandbox.
        EXPECT_TRUE(UnitMayWrite("/" + std::string(folder.path))) << folder.path;
    }
}
