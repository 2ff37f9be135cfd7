#pragma once
// Test helper: the shown top-level and child windows of one process, found by _NET_WM_PID.
#include <vector>

#include <X11/Xlib.h>

std::vector<Window> ViewableWindowsOf(Display* display, long pid);
// The window of the largest area (the main window beside message boxes and the tray icon);
// None when there is none.
Window LargestWindow(Display* display, const std::vector<Window>& windows);
// Sends a WM_PROTOCOLS message (WM_DELETE_WINDOW, _NET_WM_PING, ...) to the window, as a
// window manager does.
void SendProtocolMessage(Display* display, Window window, Atom protocol, long data1, long data2);
