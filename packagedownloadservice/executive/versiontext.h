#pragma once
#include <string>

// "Version " and the integer part of the number that `versionText` starts with (fraction cut
// toward zero); the text itself when it starts with no number or the number is not finite or
// does not fit an int.
std::string FormatVersionText(const std::string& versionText);
