/*
 * Turns version text into "Version N" from the integer part of its leading number, and passes the
 * text back unchanged when that is impossible.
 */
#include "packagedownloadservice/executive/versiontext.h"

#include <cmath>
#include <cstdio>
#include <limits>

std::string FormatVersionText(const std::string& versionText)
{
    float number = 0.0f;
    // "%f" reads only the leading number: "3.7beta" gives 3.7 and then "Version 3".
    if (std::sscanf(versionText.c_str(), "%f", &number) != 1) {
        return versionText;
    }
    const double whole = std::trunc(static_cast<double>(number));
    if (!std::isfinite(whole) || whole < std::numeric_limits<int>::min() ||
        whole > std::numeric_limits<int>::max()) {
        return versionText;
    }
    return "Version " + std::to_string(static_cast<int>(whole));
}
