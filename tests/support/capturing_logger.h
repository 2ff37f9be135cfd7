#pragma once
// A logger factory for tests: records every line written (logger name, level, text).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging/logger.h"

struct CapturedLine
{
    std::string logger;
    LogLevel level;
    std::string text;
};

class CapturedLog
{
public:
    void Add(CapturedLine line);
    std::vector<CapturedLine> Lines() const;
    // Lines whose text contains `fragment` (optionally only of one logger).
    std::vector<CapturedLine> Matching(const std::string& fragment,
                                       const std::string& logger = {}) const;
    bool Contains(const std::string& fragment, const std::string& logger = {}) const;
    void Clear();

private:
    mutable std::mutex m_Mutex;
    std::vector<CapturedLine> m_Lines;
};

class CapturingLoggerFactory : public ILoggerImplFactory
{
public:
    explicit CapturingLoggerFactory(std::shared_ptr<CapturedLog> log,
                                    LogLevel level = LogLevel::Trace);
    std::unique_ptr<ILoggerImpl> CreateLogger(std::string name) override;
    void SetLogLevel(LogLevel level) override;

private:
    std::shared_ptr<CapturedLog> m_Log;
    std::shared_ptr<std::atomic<LogLevel>> m_Level;
};

// Installs a capturing factory for the lifetime of the object, then a null factory again.
class ScopedCapturingLog
{
public:
    explicit ScopedCapturingLog(LogLevel level = LogLevel::Trace);
    ~ScopedCapturingLog();
    ScopedCapturingLog(const ScopedCapturingLog&) = delete;
    ScopedCapturingLog& operator=(const ScopedCapturingLog&) = delete;

    CapturedLog& log() { return *m_Log; }
    const CapturedLog* operator->() const { return m_Log.get(); }

private:
    std::shared_ptr<CapturedLog> m_Log;
};
