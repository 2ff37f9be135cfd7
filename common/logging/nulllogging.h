/*
 * A logger and factory that do nothing: SetLogLevel is ignored and each logger drops every line.
 */
#pragma once
#include "common/logging/logger.h"

class NullLogging : public ILoggerImpl
{
public:
    explicit NullLogging(std::string name) : ILoggerImpl(std::move(name)) {}
    /* Reporting every level as disabled makes LogFormat and CRateLimitedLog::Write return before
       formatting or counting. */
    bool IsEnabled(LogLevel) const override { return false; }
    void Trace(const std::string&) const override {}
    void Debug(const std::string&) const override {}
    void Info(const std::string&) const override {}
    void Warn(const std::string&) const override {}
    void Error(const std::string&) const override {}
    void Diag(const std::string&) const override {}
    void Log(LogLevel, const std::string&) const override {}
};

class NullLoggerFactory : public ILoggerImplFactory
{
public:
    std::unique_ptr<ILoggerImpl> CreateLogger(std::string name) override
    {
        /* Each call makes a new logger; the name goes on to ILoggerImpl, whose constructor does
           not keep it. */
        return std::make_unique<NullLogging>(std::move(name));
    }
    void SetLogLevel(LogLevel) override {}
};
