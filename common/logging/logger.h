#pragma once
// The logging front end: a process-wide factory hands out named loggers; components log
// through a LoggerHandle with the free functions below, which do nothing on a null handle.
#include <cstddef>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>

#include "common/logging/loglevel.h"

class ILoggerImpl
{
public:
    explicit ILoggerImpl(std::string /*name*/) {}
    virtual ~ILoggerImpl() = default;
    ILoggerImpl(const ILoggerImpl&) = delete;
    ILoggerImpl& operator=(const ILoggerImpl&) = delete;

    virtual bool IsEnabled(LogLevel level) const = 0;
    virtual void Trace(const std::string& text) const = 0;
    virtual void Debug(const std::string& text) const = 0;
    virtual void Info(const std::string& text) const = 0;
    virtual void Warn(const std::string& text) const = 0;
    virtual void Error(const std::string& text) const = 0;
    // Written at Info without any level test.
    virtual void Diag(const std::string& text) const = 0;
    virtual void Log(LogLevel level, const std::string& text) const = 0;
};

class ILoggerImplFactory
{
public:
    virtual ~ILoggerImplFactory() = default;
    virtual std::unique_ptr<ILoggerImpl> CreateLogger(std::string name) = 0;
    virtual void SetLogLevel(LogLevel level) = 0;
};

using LoggerHandle = std::unique_ptr<ILoggerImpl>;

LoggerHandle GetLogger(const char* name);
void ReleaseLogger(LoggerHandle& handle);

void LogTrace(const LoggerHandle& handle, const char* text);
void LogWarn(const LoggerHandle& handle, const char* text);
void LogError(const LoggerHandle& handle, const char* text);
void LogDiag(const LoggerHandle& handle, const std::string& text);
void Log(const LoggerHandle& handle, LogLevel level, const std::string& text);
void LogFormat(const LoggerHandle& handle, LogLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void SetLogLevel(LogLevel level);
// Installs the process-wide factory (ownership passes); the previous one is destroyed once
// no logger creation still uses it.
void SetLoggerFactory(ILoggerImplFactory* factory);
std::shared_ptr<ILoggerImplFactory> GetLoggerFactory();

// One line through a logger "serviceLogger" taken for this message: 40 warns, 50 is an
// error, any other number traces.
void LogServiceMessage(int level, const char* text);

// Rolling log files "<folder>/<name>.txt" with the previous ones in "<name>_0.txt" to
// "<name>_12.txt", rolled at every call that finds text of a previous run, and whenever the
// file grows past `fileLimit` bytes.
constexpr std::size_t kDefaultLogFileLimit = 10 * 1024 * 1024;
void ConfigureLogging(const boost::filesystem::path& folder, const std::string& name);
void ConfigureLogging(const boost::filesystem::path& folder, const std::string& name,
                      std::size_t fileLimit);
