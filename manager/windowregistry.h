#pragma once
// The main window's registry access: its settings and geometry in the current user's hive
// and the folder of the message-queue files from the machine-wide configuration.
#include <string>

#include <QByteArray>

#include "manager/windowsettings.h"

// The application's key in the current user's hive.
extern const char* const WINDOW_SETTINGS_KEY;

// Reads the four settings in the order HideCloseToTrayNotification, CloseToTray,
// DisplayIconStrings, Language; a missing key is created, missing values keep the defaults.
WindowSettings ReadWindowSettings();
// Each writes one value to the existing key; nothing is written (or reported) without it.
void WriteWindowSettingBool(const char* valueName, bool value);
void WriteWindowSettingString(const char* valueName, const std::string& value);

// The saved geometry; false (and a created key) when there is none.
bool ReadWindowGeometry(QByteArray& geometry);
// Stores the geometry as REG_BINARY; true when written.
bool WriteWindowGeometry(const QByteArray& geometry);

// "IPCFolder" of the machine-wide configuration key when it names an existing folder,
// else empty.
std::wstring ReadIPCFolderSetting();
