#pragma once
// Logging overloads of the application for std::string texts (and a const char* LogDiag),
// beside the functions of the logging front end. Each does nothing on a null handle.
#include <string>

#include "common/logging/logger.h"

void LogTrace(const LoggerHandle& handle, const std::string& text);
void LogInfo(const LoggerHandle& handle, const std::string& text);
void LogWarn(const LoggerHandle& handle, const std::string& text);
void LogError(const LoggerHandle& handle, const std::string& text);
void LogDiag(const LoggerHandle& handle, const char* text);
