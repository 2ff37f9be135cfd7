#pragma once
// The program's version text: the translated "Version", a blank and the integer part of the
// version (or the version text itself when it is not a number); "Unknown" on failure.
#include <QString>

class CGameVersion;

QString versionString();
QString versionString(const CGameVersion& version);
