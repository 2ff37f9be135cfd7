/*
 * Builds the version text from CGameVersion, and shows only the integer part when the version
 * string parses as a number.
 */
#include "manager/versionstring.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include <QCoreApplication>

#include "common/logging/logger.h"
#include "common/system/gameversion.h"

QString versionString(const CGameVersion& version)
{
    try {
        // A version not above zero is only logged as a warning; the text is still built from it.
        if (!(version.GetGameVersion() > 0)) {
            LoggerHandle logger = GetLogger("TallyrookLog");
            LogFormat(logger, LogLevel::Warn, "Assertion '%s' in '%s:%d': %s",
                      "GetGameVersion() > 0", "gameversion.cpp", 28,
                      "CGameVersion::CGameVersion()");
            ReleaseLogger(logger);
        }
        // For the text "2.7", sscanf reads 2.7 and the cast drops the fraction, giving the prefix
        // followed by "2".
        const char* text = version.GetGameVersionString();
        float number = 0.0f;
        const QString prefix = QCoreApplication::translate("Window", "Version") + " ";
        // Only a finite number that an integer can hold is shown as a number.
        if (std::sscanf(text, "%f", &number) == 1 && std::isfinite(number) &&
            std::fabs(number) < 1e15f)
            return prefix + QString::number(static_cast<long long>(number));
        return prefix + QString::fromLocal8Bit(text);
    } catch (const std::exception&) {
        return "Unknown";
    }
}

QString versionString()
{
    // This try also covers constructing the version object, which the other overload's try cannot
    // reach.
    try {
        const CGameVersion version;
        return versionString(version);
    } catch (const std::exception&) {
        return "Unknown";
    }
}
