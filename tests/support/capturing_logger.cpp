/*
 * Captures log lines in memory for tests: each logger the factory creates shares the factory's
 * CapturedLog and one atomic level, so SetLogLevel changes what every logger already made records.
 * ScopedCapturingLog installs such a factory on construction and a null factory on destruction,
 * keeping its own handle to the log so tests can query it. CapturedLog guards its lines with a
 * mutex, and queries work on a copy.
 */
#include "tests/support/capturing_logger.h"

#include "common/logging/nulllogging.h"

namespace {

class CapturingLogger : public ILoggerImpl
{
public:
    CapturingLogger(std::string name, std::shared_ptr<CapturedLog> log,
                    std::shared_ptr<std::atomic<LogLevel>> level)
        : ILoggerImpl(name), m_Name(std::move(name)), m_Log(std::move(log)),
          m_Level(std::move(level))
    {
    }

    bool IsEnabled(LogLevel level) const override
    {
        // Off as either the line's level or the threshold records nothing; otherwise a level at or
        // after the threshold in the enum's order is kept.
        const LogLevel threshold = m_Level->load();
        return level != LogLevel::Off && threshold != LogLevel::Off &&
               static_cast<int>(level) >= static_cast<int>(threshold);
    }
    void Trace(const std::string& text) const override { Log(LogLevel::Trace, text); }
    void Debug(const std::string& text) const override { Log(LogLevel::Debug, text); }
    void Info(const std::string& text) const override { Log(LogLevel::Info, text); }
    void Warn(const std::string& text) const override { Log(LogLevel::Warn, text); }
    void Error(const std::string& text) const override { Log(LogLevel::Error, text); }
    // Diag lines bypass IsEnabled and are recorded at any threshold.
    void Diag(const std::string& text) const override
    {
        m_Log->Add({m_Name, LogLevel::Diag, text});
    }
    void Log(LogLevel level, const std::string& text) const override
    {
        if (IsEnabled(level)) {
            m_Log->Add({m_Name, level, text});
        }
    }

private:
    std::string m_Name;
    std::shared_ptr<CapturedLog> m_Log;
    std::shared_ptr<std::atomic<LogLevel>> m_Level;
};

} // namespace

void CapturedLog::Add(CapturedLine line)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Lines.push_back(std::move(line));
}

std::vector<CapturedLine> CapturedLog::Lines() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Returns a copy so callers search without holding the lock while other threads add lines.
    return m_Lines;
}

std::vector<CapturedLine> CapturedLog::Matching(const std::string& fragment,
                                                const std::string& logger) const
{
    std::vector<CapturedLine> found;
    for (auto& line : Lines()) {
        // A substring match, so an empty fragment matches every line; an empty logger name accepts
        // lines from any logger.
        if (line.text.find(fragment) != std::string::npos &&
            (logger.empty() || line.logger == logger)) {
            found.push_back(line);
        }
    }
    return found;
}

bool CapturedLog::Contains(const std::string& fragment, const std::string& logger) const
{
    return !Matching(fragment, logger).empty();
}

void CapturedLog::Clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Lines.clear();
}

CapturingLoggerFactory::CapturingLoggerFactory(std::shared_ptr<CapturedLog> log, LogLevel level)
    : m_Log(std::move(log)), m_Level(std::make_shared<std::atomic<LogLevel>>(level))
{
}

std::unique_ptr<ILoggerImpl> CapturingLoggerFactory::CreateLogger(std::string name)
{
    return std::make_unique<CapturingLogger>(std::move(name), m_Log, m_Level);
}

void CapturingLoggerFactory::SetLogLevel(LogLevel level)
{
    *m_Level = level;
}

ScopedCapturingLog::ScopedCapturingLog(LogLevel level) : m_Log(std::make_shared<CapturedLog>())
{
    SetLoggerFactory(new CapturingLoggerFactory(m_Log, level));
}

ScopedCapturingLog::~ScopedCapturingLog()
{
    SetLoggerFactory(new NullLoggerFactory);
}
