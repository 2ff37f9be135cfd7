/*
 * Forwards each text to the handle's method of the same level and drops it on a null handle;
 * LogDiag also turns a null text into an empty string.
 */
#include "client/applogging.h"

void LogTrace(const LoggerHandle& handle, const std::string& text)
{
    if (handle) {
        handle->Trace(text);
    }
}

void LogInfo(const LoggerHandle& handle, const std::string& text)
{
    if (handle) {
        handle->Info(text);
    }
}

void LogWarn(const LoggerHandle& handle, const std::string& text)
{
    if (handle) {
        handle->Warn(text);
    }
}

void LogError(const LoggerHandle& handle, const std::string& text)
{
    if (handle) {
        handle->Error(text);
    }
}

void LogDiag(const LoggerHandle& handle, const char* text)
{
    if (handle) {
        handle->Diag(std::string(text ? text : ""));
    }
}
