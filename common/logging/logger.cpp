/*
 * Holds one process-wide factory, starting as the do-nothing factory, and reads and replaces it
 * with atomic shared_ptr operations so GetLogger may run while SetLoggerFactory swaps it.
 * GetLogger keeps its own copy of that pointer for one CreateLogger call and hands the new logger
 * to the caller as a handle it owns. The Log functions forward to the handle's virtual methods.
 */
#include "common/logging/logger.h"

#include <cstdarg>

#include "common/logging/nulllogging.h"
#include "common/system/formatstring.h"

namespace {

// A function-local static is built on its first call, whichever translation unit's initialiser
// gets there first.
std::shared_ptr<ILoggerImplFactory>& GlobalFactory()
{
    static std::shared_ptr<ILoggerImplFactory> factory = std::make_shared<NullLoggerFactory>();
    return factory;
}

// Set up before main so that the factory exists before any static initialiser logs.
const bool g_FactoryReady = (GlobalFactory(), true);

} // namespace

std::shared_ptr<ILoggerImplFactory> GetLoggerFactory()
{
    return std::atomic_load(&GlobalFactory());
}

void SetLoggerFactory(ILoggerImplFactory* factory)
{
    // A null argument installs an empty pointer: GetLogger then returns null handles and
    // SetLogLevel does nothing.
    std::shared_ptr<ILoggerImplFactory> installed(factory);
    // The previous factory dies here, or with the last GetLogger still holding it.
    std::atomic_exchange(&GlobalFactory(), std::move(installed));
}

LoggerHandle GetLogger(const char* name)
{
    const auto factory = GetLoggerFactory();
    if (!factory) {
        return nullptr;
    }
    // A null name is passed on as the empty name.
    return factory->CreateLogger(std::string(name ? name : ""));
}

void ReleaseLogger(LoggerHandle& handle)
{
    handle.reset();
}

void LogTrace(const LoggerHandle& handle, const char* text)
{
    if (handle) {
        handle->Trace(std::string(text));
    }
}

void LogWarn(const LoggerHandle& handle, const char* text)
{
    if (handle) {
        handle->Warn(std::string(text));
    }
}

void LogError(const LoggerHandle& handle, const char* text)
{
    if (handle) {
        handle->Error(std::string(text));
    }
}

void LogDiag(const LoggerHandle& handle, const std::string& text)
{
    if (handle) {
        handle->Diag(text);
    }
}

void Log(const LoggerHandle& handle, LogLevel level, const std::string& text)
{
    if (handle) {
        handle->Log(level, text);
    }
}

void LogFormat(const LoggerHandle& handle, LogLevel level, const char* format, ...)
{
    // The level is tested before formatting, so a disabled level costs no formatting; a null
    // format writes nothing.
    if (!handle || !format || !handle->IsEnabled(level)) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text = FormatStringV(format, args);
    va_end(args);
    handle->Log(level, text);
}

void SetLogLevel(LogLevel level)
{
    if (const auto factory = GetLoggerFactory()) {
        factory->SetLogLevel(level);
    }
}

void LogServiceMessage(int level, const char* text)
{
    LoggerHandle logger = GetLogger("serviceLogger");
    switch (level) {
    case 40:
        LogWarn(logger, text);
        break;
    case 50:
        LogError(logger, text);
        break;
    default:
        LogTrace(logger, text);
        break;
    }
    ReleaseLogger(logger);
}
