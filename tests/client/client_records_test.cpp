/*
 * Checks the client's exception types, the defaults of its information records, the property map
 * of a remote server record, and the logging helpers, each against plain values. The logging tests
 * read back what a capturing logger recorded: the logger name, level and text of each line.
 */
#include <gtest/gtest.h>

#include "client/applogging.h"
#include "client/packagedownloadclient.h"
#include "tests/support/capturing_logger.h"

using namespace PackageDownload;

TEST(ClientExceptions, SendTimeOutIsCaughtAsEveryBaseWithCodeAndText)
{
    bool asLocal = false;
    try {
        // A send timeout is both a local communication error and a package download exception,
        // with code 2 and a fixed text.
        throw CPackageDownloadSendTimeOutException();
    } catch (const CPackageDownloadLocalCommunicationError& e) {
        asLocal = true;
        EXPECT_EQ(e.GetErrorCode(), 2);
        EXPECT_STREQ(e.what(), "Timeout when sending a message");
    }
    EXPECT_TRUE(asLocal);

    try {
        throw CPackageDownloadSendTimeOutException();
    } catch (const CPackageDownloadException& e) {
        // A copy made as the base class keeps both the code and the text.
        const CPackageDownloadException copy = e;
        EXPECT_EQ(copy.GetErrorCode(), 2);
        EXPECT_STREQ(copy.what(), "Timeout when sending a message");
    }

    // A local error built with its own text and code returns them, and the text is also returned
    // through std::exception.
    const CPackageDownloadLocalCommunicationError local("No such file or directory", 7);
    const std::exception& base = local;
    EXPECT_STREQ(base.what(), "No such file or directory");
    EXPECT_EQ(local.GetErrorCode(), 7);
}

TEST(ClientRecords, DefaultsAndSetPropertyReplaces)
{
    EXPECT_EQ(ServerVersionInformation().m_Version, "<uninitialized>");
    EXPECT_TRUE(ServerConfigInformation().m_ConfigurationPath.empty());
    const ServerStatisticsInformation stats;
    EXPECT_EQ(stats.m_DownloadedBytes + stats.m_DownloadedPackages + stats.m_UploadedBytes +
                  stats.m_UploadedPackages,
              0u);
    EXPECT_EQ(stats.m_ActiveUploads + stats.m_ActiveDownloads, 0);

    RemoteServerInformation server;
    // A second SetProperty for the same key replaces its value, leaving two entries in all.
    server.SetProperty("username", "anna");
    server.SetProperty("username", "bert");
    server.SetProperty("SSL", "true");
    ASSERT_EQ(server.m_Properties.size(), 2u);
    EXPECT_EQ(server.m_Properties.at("username"), "bert");
    // Key order is the wire order: capitals sort first.
    EXPECT_EQ(server.m_Properties.begin()->first, "SSL");
}

TEST(ClientLogging, LogMessageLevelsOnTheClientLogger)
{
    // Levels 0 to 3 map in order; any other value, above or below that range, logs as Error.
    const struct
    {
        int level;
        LogLevel expected;
    } cases[] = {{0, LogLevel::Trace}, {1, LogLevel::Info},  {2, LogLevel::Warn},
                 {3, LogLevel::Error}, {7, LogLevel::Error}, {-1, LogLevel::Error}};
    // A fresh capture for each case makes sure exactly one line belongs to that level.
    for (const auto& c : cases) {
        ScopedCapturingLog capture;
        CPackageDownloadClient::LogMessage("line " + std::to_string(c.level), c.level);
        const auto lines = capture->Lines();
        ASSERT_EQ(lines.size(), 1u) << c.level;
        EXPECT_EQ(lines[0].logger, "CPackageDownloadClient");
        EXPECT_EQ(lines[0].level, c.expected) << c.level;
        EXPECT_EQ(lines[0].text, "line " + std::to_string(c.level));
    }
}

TEST(ClientLogging, StringOverloadsAndNullHandle)
{
    ScopedCapturingLog capture;
    LoggerHandle logger = GetLogger("TallyrookLog");
    LogTrace(logger, std::string("t"));
    LogInfo(logger, std::string("i"));
    LogWarn(logger, std::string("w"));
    LogError(logger, std::string("e"));
    LogDiag(logger, "d");
    // After the release, the handle logs nothing, so the two lines below are dropped and five
    // lines remain.
    ReleaseLogger(logger);
    LogInfo(logger, std::string("dropped"));
    LogDiag(logger, "dropped");

    const auto lines = capture->Lines();
    ASSERT_EQ(lines.size(), 5u);
    const LogLevel expected[] = {LogLevel::Trace, LogLevel::Info, LogLevel::Warn, LogLevel::Error,
                                 LogLevel::Diag};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].logger, "TallyrookLog");
        EXPECT_EQ(lines[i].level, expected[i]) << i;
    }
    EXPECT_EQ(lines[4].text, "d");
}
