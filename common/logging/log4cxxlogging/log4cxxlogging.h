#pragma once
#include <log4cxx/logger.h>

#include "common/logging/logger.h"

// A logger in log4cxx's registry, found by name.
class Log4cxxLogging : public ILoggerImpl
{
public:
    explicit Log4cxxLogging(std::string name);

    bool IsEnabled(LogLevel level) const override;
    void Trace(const std::string& text) const override;
    void Debug(const std::string& text) const override;
    void Info(const std::string& text) const override;
    void Warn(const std::string& text) const override;
    void Error(const std::string& text) const override;
    void Diag(const std::string& text) const override;
    void Log(LogLevel level, const std::string& text) const override;

private:
    std::string m_Name;
    log4cxx::LoggerPtr m_Logger;
};

// Creating the factory gives console output at INFO; destroying it takes the log files off
// the root logger again.
class Log4cxxLoggerFactory : public ILoggerImplFactory
{
public:
    Log4cxxLoggerFactory();
    ~Log4cxxLoggerFactory() override;

    std::unique_ptr<ILoggerImpl> CreateLogger(std::string name) override;
    void SetLogLevel(LogLevel level) override;
    virtual void ResetConfiguration();
};

// Flushes and closes every appender and shuts log4cxx's repository down (at program exit).
void ShutdownLogging();
