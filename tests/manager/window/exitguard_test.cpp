// An exit() from inside the event loop (as the X platform plug-in makes when the display goes
// away) runs the guard's shutdown first and ends within the guard's bound with its status, even
// when the shutdown (or anything after it) waits for ever.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "manager/exitguard.h"
#include "tests/support/file_text.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/watchdog.h"

namespace {

// Where the child's shutdown notes the status it was given.
char g_Marker[4096];

void NoteStatusAndHang(int status)
{
    if (FILE* file = std::fopen(g_Marker, "w")) {
        std::fprintf(file, "%d", status);
        std::fclose(file);
    }
    for (;;)
        ::pause();
}

} // namespace

TEST(ExitGuard, AnExitWhoseShutdownHangsEndsWithinTheBoundWithItsStatus)
{
    Watchdog watchdog(20);
    ScratchFolder scratch;
    const std::string marker = (scratch.path() / "status").string();
    ASSERT_LT(marker.size(), sizeof(g_Marker));
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        marker.copy(g_Marker, marker.size());
        const CExitGuard guard(std::chrono::milliseconds(300), &NoteStatusAndHang);
        std::exit(7);
    }

    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
        ::usleep(10000);
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the exit still waits after 10 s";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(ReadFileText(marker), "7");
}
