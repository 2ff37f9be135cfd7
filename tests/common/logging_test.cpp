/*
 * Tests the logging front end and the log4cxx setup. RunOnce stands for one program start in a
 * folder: the active file is serviceLog.txt, and at each start the earlier active file rolls to
 * serviceLog_0.txt, with older ones moving to higher indexes. Files are read only after RunOnce
 * has installed the null factory again. Other tests check which lines each root level lets through
 * and the state of the log4cxx root logger after the factory is replaced. The rest cover null
 * handles, formatted and service messages, failed checks, and the rate-limited log on a capturing
 * factory.
 */
#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>

#include "common/logging/assertion.h"
#include "common/logging/log4cxxlogging/log4cxxlogging.h"
#include "common/logging/nulllogging.h"
#include "common/logging/ratelimitedlog.h"
#include "tests/support/capturing_logger.h"
#include "tests/support/child_process.h"
#include "tests/support/file_text.h"
#include "tests/support/scratch_folder.h"

namespace fs = boost::filesystem;

namespace {

// One program start: the log4cxx factory, the level, the rolling files, one line, and the
// null factory again at exit (which closes and flushes the files).
void RunOnce(const fs::path& folder, const std::string& line, LogLevel level = LogLevel::Trace)
{
    SetLoggerFactory(new Log4cxxLoggerFactory);
    SetLogLevel(level);
    ConfigureLogging(folder, "serviceLog");
    LoggerHandle logger = GetLogger("serviceLogger");
    Log(logger, LogLevel::Info, line);
    ReleaseLogger(logger);
    SetLoggerFactory(new NullLoggerFactory);
}

} // namespace

TEST(LogSetup, FirstStartWritesOnlyTheActiveFileWithExactLayout)
{
    ScratchFolder folder;
    RunOnce(folder.path(), "first run");

    // A first start has nothing to roll, so there is no rolled file.
    EXPECT_FALSE(fs::exists(folder.path() / "serviceLog_0.txt"));
    const std::string current = ReadFileText(folder.path() / "serviceLog.txt");
    // The exact layout is a bracketed time with milliseconds after a comma, the level, " : ", the
    // text and a newline.
    EXPECT_TRUE(
        std::regex_match(current, std::regex(R"(\[\d\d:\d\d:\d\d,\d\d\d\] INFO : first run\n)")))
        << current;
}

// Expected trace over five starts: "run a" is rolled to _0 by the fourth start. The empty active
// files of the quiet starts are never rolled, so _0 still holds "run a" and no _1 appears.
TEST(LogSetup, NoStartLeavesAnEmptyLogFile)
{
    ScratchFolder folder;
    // Starts that log nothing (level Off), between starts that do.
    const struct
    {
        const char* line;
        LogLevel level;
    } starts[] = {{"quiet", LogLevel::Off},
                  {"quiet", LogLevel::Off},
                  {"run a", LogLevel::Trace},
                  {"quiet", LogLevel::Off},
                  {"run b", LogLevel::Trace}};
    for (const auto& start : starts) {
        RunOnce(folder.path(), start.line, start.level);
        // The active file of a quiet run may be empty; no rolled file is.
        for (fs::directory_iterator it(folder.path()), end; it != end; ++it) {
            if (it->path().filename() != "serviceLog.txt") {
                EXPECT_GT(fs::file_size(it->path()), 0u) << it->path() << " after " << start.line;
            }
        }
    }
    EXPECT_NE(ReadFileText(folder.path() / "serviceLog.txt").find("run b"), std::string::npos);
    EXPECT_NE(ReadFileText(folder.path() / "serviceLog_0.txt").find("run a"), std::string::npos);
    EXPECT_FALSE(fs::exists(folder.path() / "serviceLog_1.txt"));
}

TEST(LogSetup, FourteenStartsKeepThirteenRolledFilesAndDropTheOldest)
{
    ScratchFolder folder;
    for (int run = 1; run <= 14; ++run) {
        RunOnce(folder.path(), "run " + std::to_string(run));
    }
    EXPECT_NE(ReadFileText(folder.path() / "serviceLog.txt").find("run 14"), std::string::npos);
    // With 14 starts, the 13 earlier runs fill _0 to _12, and nothing goes past _12.
    for (int index = 0; index <= 12; ++index) {
        const auto rolled = folder.path() / ("serviceLog_" + std::to_string(index) + ".txt");
        ASSERT_TRUE(fs::exists(rolled)) << rolled;
        // Index 0 holds the previous run (13), index 12 the run thirteen starts back (1).
        const std::string expected = "run " + std::to_string(13 - index);
        EXPECT_NE(ReadFileText(rolled).find(expected + "\n"), std::string::npos) << rolled;
    }
    EXPECT_FALSE(fs::exists(folder.path() / "serviceLog_13.txt"));
    // The empty file of the very first roll has been pushed out.
    for (fs::directory_iterator it(folder.path()), end; it != end; ++it) {
        EXPECT_GT(fs::file_size(it->path()), 0u) << it->path();
    }
}

TEST(LogSetup, LevelTableAtEachRootLevel)
{
    const LogLevel levels[] = {LogLevel::Trace, LogLevel::Debug, LogLevel::Info, LogLevel::Warn,
                               LogLevel::Error};
    const struct
    {
        LogLevel root;
        // Diag lines are written at every root level, Off included, with the level shown as INFO.
        // A Diag root lets through the same ordinary levels as Info.
        const char* expected; // which of T D I W E and the Diag line are written
    } table[] = {
        {LogLevel::Trace, "TDIWE+"}, {LogLevel::Debug, "DIWE+"}, {LogLevel::Info, "IWE+"},
        {LogLevel::Diag, "IWE+"},    {LogLevel::Warn, "WE+"},    {LogLevel::Error, "E+"},
        {LogLevel::Off, "+"},
    };
    for (const auto& row : table) {
        ScratchFolder folder;
        SetLoggerFactory(new Log4cxxLoggerFactory);
        SetLogLevel(row.root);
        ConfigureLogging(folder.path(), "serviceLog");
        LoggerHandle logger = GetLogger("levels");
        for (int i = 0; i < 5; ++i) {
            // Each line ends with its level's letter, so the last characters of the file's lines
            // spell the written levels in order.
            Log(logger, levels[i], std::string("line ") + "TDIWE"[i]);
        }
        LogDiag(logger, "line +");
        ReleaseLogger(logger);
        SetLoggerFactory(new NullLoggerFactory);

        std::string written;
        std::istringstream lines(ReadFileText(folder.path() / "serviceLog.txt"));
        for (std::string line; std::getline(lines, line);) {
            written += line.back();
            if (line.back() == '+') {
                EXPECT_NE(line.find("] INFO : line +"), std::string::npos) << line;
            }
        }
        EXPECT_EQ(written, row.expected) << "root level " << static_cast<int>(row.root);
    }
}

TEST(LogSetup, OffIsNeverAnEnabledLevel)
{
    SetLoggerFactory(new Log4cxxLoggerFactory);
    SetLogLevel(LogLevel::Trace);
    LoggerHandle logger = GetLogger("off");
    // Off is not an enabled level even on a logger at Trace.
    EXPECT_FALSE(logger->IsEnabled(LogLevel::Off));
    EXPECT_TRUE(logger->IsEnabled(LogLevel::Trace));
    ReleaseLogger(logger);
    SetLoggerFactory(new NullLoggerFactory);
}

TEST(LogSetup, ReplacingTheFactoryLeavesOneConsoleAppenderAtInfo)
{
    ScratchFolder folder;
    // After a start at Error and the switch back to the null factory, the root logger is expected
    // to hold one console appender at Info, not the Error level set here.
    RunOnce(folder.path(), "x", LogLevel::Error);
    const auto root = log4cxx::Logger::getRootLogger();
    const auto appenders = root->getAllAppenders();
    ASSERT_EQ(appenders.size(), 1u);
    EXPECT_NE(dynamic_cast<log4cxx::ConsoleAppender*>(appenders.front().get()), nullptr);
    EXPECT_EQ(root->getLevel(), log4cxx::Level::getInfo());
}

TEST(LogFrontEnd, NullHandlesAndNullLoggersSwallowEverything)
{
    // A default handle is null. Every call must accept it, and releasing it leaves it null.
    LoggerHandle none;
    LogTrace(none, "a");
    LogWarn(none, "a");
    LogError(none, "a");
    LogDiag(none, "a");
    Log(none, LogLevel::Error, "a");
    LogFormat(none, LogLevel::Error, "%s", "a");
    ReleaseLogger(none);
    EXPECT_EQ(none, nullptr);

    LoggerHandle logger = GetLogger("null"); // the default factory makes null loggers
    ASSERT_NE(logger, nullptr);
    EXPECT_FALSE(logger->IsEnabled(LogLevel::Error));
    LogFormat(logger, LogLevel::Error, "%s", "a");
    ReleaseLogger(logger);
    // ReleaseLogger clears the handle it was given.
    EXPECT_EQ(logger, nullptr);
}

TEST(LogFrontEnd, LogFormatProducesLongTextsWhole)
{
    ScopedCapturingLog capture;
    LoggerHandle logger = GetLogger("long");
    // The formatted text is 10000 characters plus "<", ">" and "7", and must arrive whole as one
    // line.
    const std::string part(10000, 'x');
    LogFormat(logger, LogLevel::Warn, "<%s>%d", part.c_str(), 7);
    ReleaseLogger(logger);
    const auto lines = capture.log().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "<" + part + ">7");
    EXPECT_EQ(lines[0].level, LogLevel::Warn);
}

TEST(LogFrontEnd, ServiceMessagesMapTheirLevels)
{
    ScopedCapturingLog capture;
    // The test expects 40 to map to Warn, 50 to Error and 30 to Trace, all on "serviceLogger".
    LogServiceMessage(40, "warned");
    LogServiceMessage(50, "failed");
    LogServiceMessage(30, "traced");
    const auto lines = capture.log().Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, LogLevel::Warn);
    EXPECT_EQ(lines[1].level, LogLevel::Error);
    EXPECT_EQ(lines[2].level, LogLevel::Trace);
    for (const auto& line : lines) {
        EXPECT_EQ(line.logger, "serviceLogger");
    }
}

TEST(LogFrontEnd, FailedChecksAreLoggedAndProcessingGoesOn)
{
    ScopedCapturingLog capture;
    int reached = 0;
    // A failed HV_CHECK logs one Error line on "assertion" with the expression text and then
    // file:line. Execution continues, which the assignment to reached shows.
    HV_CHECK(reached > 0);
    reached = 1;
    const auto lines = capture.log().Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].logger, "assertion");
    EXPECT_EQ(lines[0].level, LogLevel::Error);
    EXPECT_EQ(lines[0].text.rfind("Assertion failed! 'reached > 0 ", 0), 0u) << lines[0].text;
    EXPECT_NE(lines[0].text.find("logging_test.cpp:"), std::string::npos);
    EXPECT_EQ(reached, 1);
}

TEST(LogSetup, FolderNamesWithPercentSignsRollLikeAnyOther)
{
    ScratchFolder root;
    // The percent sign is special in log4cxx file name patterns. These folder names must still
    // roll normally: after five starts, _0 to _3 hold runs 4 to 1.
    for (const char* name : {"100%", "a%d%i%%b", "%"}) {
        const fs::path folder = root.path() / name;
        fs::create_directories(folder);
        for (int run = 1; run <= 5; ++run) {
            RunOnce(folder, "run " + std::to_string(run));
        }
        EXPECT_EQ(ReadFileText(folder / "serviceLog.txt").find("run 4"), std::string::npos) << name;
        for (int index = 0; index <= 3; ++index) {
            const auto rolled = folder / ("serviceLog_" + std::to_string(index) + ".txt");
            EXPECT_NE(ReadFileText(rolled).find("run " + std::to_string(4 - index)),
                      std::string::npos)
                << rolled;
        }
    }
    // Nothing was made outside the named folders.
    std::size_t entries = 0;
    // Only directories are counted. The three named folders must be the only ones, so no pattern
    // in a name made a stray folder.
    for (auto it = fs::recursive_directory_iterator(root.path());
         it != fs::recursive_directory_iterator(); ++it) {
        entries += fs::is_directory(it->path());
    }
    EXPECT_EQ(entries, 3u);
}

TEST(LogSetup, AFileRollsWhenItPassesItsSizeLimit)
{
    ScratchFolder folder;
    SetLoggerFactory(new Log4cxxLoggerFactory);
    SetLogLevel(LogLevel::Trace);
    // The limit is 64 KiB, and about 200 KB are written, roughly three limits' worth. The active
    // file must stay under 70 KiB, _1 must exist, and _4 must not.
    ConfigureLogging(folder.path(), "serviceLog", 64 * 1024);
    LoggerHandle logger = GetLogger("serviceLogger");
    const std::string line(1000, 'x');
    for (int i = 0; i < 200; ++i) {
        Log(logger, LogLevel::Info, line);
    }
    ReleaseLogger(logger);
    SetLoggerFactory(new NullLoggerFactory);
    EXPECT_LT(fs::file_size(folder.path() / "serviceLog.txt"), 70u * 1024);
    EXPECT_TRUE(fs::exists(folder.path() / "serviceLog_1.txt"));
    EXPECT_FALSE(fs::exists(folder.path() / "serviceLog_4.txt"));
}

TEST(RateLimitedLog, WritesSoManyLinesOfAKindPerWindowAndCountsTheRest)
{
    ScopedCapturingLog log;
    LoggerHandle logger = GetLogger("limited");
    // A window long enough that the writes below fit in one on a loaded machine.
    const auto window = std::chrono::milliseconds(1000);
    // At most 3 lines of each kind per window. The "junk" and "other" kinds are counted apart, so
    // each kind writes 3 of its 10 lines.
    CRateLimitedLog limited(3, window);
    for (int i = 0; i < 10; ++i) {
        limited.Write(logger, LogLevel::Error, "junk", "Unknown server message!");
        limited.Write(logger, LogLevel::Warn, "other", "Client message queue is full!");
    }
    EXPECT_EQ(log->Matching("Unknown server message!").size(), 3u);
    EXPECT_EQ(log->Matching("Client message queue is full!").size(), 3u);
    // The window, opened by the first write above, has ended once a window has passed since
    // the last: the next line opens a new one.
    const auto written = CRateLimitedLog::Clock::now();
    // Waits until the window has passed since the last write, giving up after the window plus 10
    // seconds.
    ASSERT_TRUE(WaitUntil([&] { return CRateLimitedLog::Clock::now() > written + window; },
                          window + std::chrono::seconds(10)));
    limited.Write(logger, LogLevel::Error, "junk", "Unknown server message!");
    const auto lines = log->Matching("Unknown server message!");
    ASSERT_EQ(lines.size(), 4u);
    // The next line written reports the 10 - 3 = 7 lines left out in the previous window.
    EXPECT_EQ(lines.back().text, "Unknown server message! (7 similar lines left out)");
    EXPECT_EQ(lines.back().level, LogLevel::Error);
    ReleaseLogger(logger);
}
