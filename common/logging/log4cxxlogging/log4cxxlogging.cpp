/*
 * Puts the program's logger interface on log4cxx. Each named logger forwards text at a mapped
 * level, and the factory keeps a console appender at Info on the root. ConfigureLogging replaces
 * that appender with an asynchronous rolling file. All configuration works on the root logger, so
 * the named loggers write wherever the root was last sent. ShutdownLogging empties the root before
 * log4cxx shuts down.
 */
#include "common/logging/log4cxxlogging/log4cxxlogging.h"

#include <boost/filesystem/operations.hpp>
#include <log4cxx/asyncappender.h>
#include <log4cxx/basicconfigurator.h>
#include <log4cxx/consoleappender.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/rolling/fixedwindowrollingpolicy.h>
#include <log4cxx/rolling/rollingfileappender.h>
#include <log4cxx/rolling/sizebasedtriggeringpolicy.h>

#include "common/system/conversions.h"

namespace {

// The layout is the time of day with milliseconds, the level padded to five characters, the
// message and a line break.
const char* const kLayout = "[%d{HH:mm:ss,SSS}] %-5p: %m%n";

log4cxx::LogString ToLogString(const std::string& utf8)
{
    log4cxx::LogString text;
    // The text is decoded as UTF-8 into the log4cxx internal string type.
    log4cxx::helpers::Transcoder::decode(utf8, text);
    return text;
}

log4cxx::LevelPtr ToLog4cxxLevel(LogLevel level)
{
    switch (level) {
    case LogLevel::Off:
        return log4cxx::Level::getOff();
    case LogLevel::Trace:
        return log4cxx::Level::getTrace();
    case LogLevel::Debug:
        return log4cxx::Level::getDebug();
    case LogLevel::Info:
    // Diag has no log4cxx level of its own and shares Info.
    case LogLevel::Diag:
        return log4cxx::Level::getInfo();
    case LogLevel::Warn:
        return log4cxx::Level::getWarn();
    case LogLevel::Error:
        return log4cxx::Level::getError();
    }
    // This is reached only by a value outside the enumeration.
    return log4cxx::Level::getTrace();
}

// Basic configuration, then an empty root logger: appenders are closed so that their
// files are complete on disk before anything else opens them.
void ClearRootAppenders()
{
    // configure attaches a console appender to the root, which the loop then closes and removes
    // along with any others.
    log4cxx::BasicConfigurator::configure();
    const auto root = log4cxx::Logger::getRootLogger();
    for (const auto& appender : root->getAllAppenders()) {
        appender->close();
    }
    root->removeAllAppenders();
}

log4cxx::LayoutPtr MakeLayout()
{
    return std::make_shared<log4cxx::PatternLayout>(ToLogString(kLayout));
}

} // namespace

Log4cxxLogging::Log4cxxLogging(std::string name)
    : ILoggerImpl(name), m_Name(std::move(name)),
      m_Logger(log4cxx::Logger::getLogger(ToLogString(m_Name)))
{
}

bool Log4cxxLogging::IsEnabled(LogLevel level) const
{
    // Off is no level to write at: nothing is enabled for it.
    return level != LogLevel::Off && m_Logger->isEnabledFor(ToLog4cxxLevel(level));
}

void Log4cxxLogging::Trace(const std::string& text) const
{
    // Each level method checks its log4cxx level first, so disabled text is never converted.
    if (m_Logger->isTraceEnabled()) {
        m_Logger->forcedLog(log4cxx::Level::getTrace(), ToLogString(text), LOG4CXX_LOCATION);
    }
}

void Log4cxxLogging::Debug(const std::string& text) const
{
    if (m_Logger->isDebugEnabled()) {
        m_Logger->forcedLog(log4cxx::Level::getDebug(), ToLogString(text), LOG4CXX_LOCATION);
    }
}

void Log4cxxLogging::Info(const std::string& text) const
{
    if (m_Logger->isInfoEnabled()) {
        m_Logger->forcedLog(log4cxx::Level::getInfo(), ToLogString(text), LOG4CXX_LOCATION);
    }
}

void Log4cxxLogging::Warn(const std::string& text) const
{
    if (m_Logger->isWarnEnabled()) {
        m_Logger->forcedLog(log4cxx::Level::getWarn(), ToLogString(text), LOG4CXX_LOCATION);
    }
}

void Log4cxxLogging::Error(const std::string& text) const
{
    if (m_Logger->isErrorEnabled()) {
        m_Logger->forcedLog(log4cxx::Level::getError(), ToLogString(text), LOG4CXX_LOCATION);
    }
}

void Log4cxxLogging::Diag(const std::string& text) const
{
    // Diag writes at Info without checking that Info is enabled, so its text appears even when the
    // level is set above Info.
    m_Logger->forcedLog(log4cxx::Level::getInfo(), ToLogString(text), LOG4CXX_LOCATION);
}

void Log4cxxLogging::Log(LogLevel level, const std::string& text) const
{
    if (IsEnabled(level)) {
        m_Logger->forcedLog(ToLog4cxxLevel(level), ToLogString(text), LOG4CXX_LOCATION);
    }
}

Log4cxxLoggerFactory::Log4cxxLoggerFactory()
{
    // Construction and destruction both leave the root with a single console appender at Info.
    Log4cxxLoggerFactory::ResetConfiguration();
}

Log4cxxLoggerFactory::~Log4cxxLoggerFactory()
{
    Log4cxxLoggerFactory::ResetConfiguration();
}

std::unique_ptr<ILoggerImpl> Log4cxxLoggerFactory::CreateLogger(std::string name)
{
    return std::make_unique<Log4cxxLogging>(std::move(name));
}

void Log4cxxLoggerFactory::SetLogLevel(LogLevel level)
{
    // Named loggers without a level of their own follow the root's level.
    log4cxx::Logger::getRootLogger()->setLevel(ToLog4cxxLevel(level));
}

void Log4cxxLoggerFactory::ResetConfiguration()
{
    ClearRootAppenders();
    const auto root = log4cxx::Logger::getRootLogger();
    root->addAppender(std::make_shared<log4cxx::ConsoleAppender>(MakeLayout()));
    root->setLevel(log4cxx::Level::getInfo());
}

namespace {

// The rolled-file pattern treats '%' as the start of a conversion: a '%' of the path itself
// is doubled to stand for itself.
std::string EscapePattern(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        // Example: "logs/50%" becomes "logs/50%%".
        escaped += c;
        if (c == '%') {
            escaped += '%';
        }
    }
    return escaped;
}

} // namespace

void ConfigureLogging(const boost::filesystem::path& folder, const std::string& name)
{
    ConfigureLogging(folder, name, kDefaultLogFileLimit);
}

void ConfigureLogging(const boost::filesystem::path& folder, const std::string& name,
                      std::size_t fileLimit)
{
    ClearRootAppenders();

    // Example: folder "logs" and name "app" give the active file logs/app.txt and rolled files
    // logs/app_0.txt to logs/app_12.txt.
    const boost::filesystem::path base = folder / NarrowToWide(name);
    boost::filesystem::path activeFile = base;
    activeFile.replace_extension(".txt");
    // In the pattern, %i stands for the rolled file's index.
    const std::string rolledPattern = EscapePattern(base.string()) + "_%i.txt";
    // Only a previous run's text is rolled away: rolling an empty file would leave an empty
    // file at index 0.
    boost::system::error_code sizeError;
    // A missing file reports an error and counts as no previous run.
    const auto previousSize = boost::filesystem::file_size(activeFile, sizeError);
    const bool previousRunLogged = !sizeError && previousSize > 0;

    log4cxx::helpers::Pool pool;
    auto policy = std::make_shared<log4cxx::rolling::FixedWindowRollingPolicy>();
    policy->setFileNamePattern(ToLogString(rolledPattern));
    policy->setMinIndex(0);
    // With indexes 0 to 12, a rollover moves each rolled file up one index and drops the one
    // beyond 12, so at most 13 old files remain.
    policy->setMaxIndex(12);
    policy->activateOptions(pool);

    auto fileAppender = std::make_shared<log4cxx::rolling::RollingFileAppender>();
    // Appending keeps a previous run's text in the active file until the rollover below moves it
    // away.
    fileAppender->setAppend(true);
    fileAppender->setFile(ToLogString(activeFile.string()));
    fileAppender->setEncoding(ToLogString("UTF-8"));
    fileAppender->setLayout(MakeLayout());
    fileAppender->setRollingPolicy(policy);
    // Also rolled whenever the file grows past the limit, so that no run fills the disk.
    auto trigger = std::make_shared<log4cxx::rolling::SizeBasedTriggeringPolicy>();
    trigger->setMaxFileSize(fileLimit);
    fileAppender->setTriggeringPolicy(trigger);
    fileAppender->activateOptions(pool);

    // The file appender is reached only through the asynchronous appender, which buffers events so
    // that logging calls do not write the file themselves.
    auto asyncAppender = std::make_shared<log4cxx::AsyncAppender>();
    asyncAppender->addAppender(fileAppender);
    log4cxx::Logger::getRootLogger()->addAppender(asyncAppender);

    // Every start begins a new file.
    if (previousRunLogged) {
        // The rollover moves the previous run's file to index 0 and starts the active file empty.
        fileAppender->rollover(pool);
    }
}

void ShutdownLogging()
{
    // Closing the appenders first completes their files before log4cxx shuts down.
    ClearRootAppenders();
    log4cxx::LogManager::shutdown();
}
