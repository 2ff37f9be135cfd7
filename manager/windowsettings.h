#pragma once
// The user's settings of the main window, kept in the current user's registry.
#include <string>

struct WindowSettings
{
    bool CloseToTray = false;
    bool DisplayIconStrings = false;
    bool HideCloseToTrayNotification = false;
    std::string Language; // locale name; empty: the input method's locale
};
