// Test helper: asks every shown window of one process (by _NET_WM_PID) to close, as a window
// manager's close button does (WM_DELETE_WINDOW); with --count it only counts them. Prints
// the number; exit code 0 when there was at least one, 1 when none, 2 on a usage error or
// without a display. With --tray it only tells (exit code 0) whether a tray host runs.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <X11/Xlib.h>

#include "xwindows.h"

int main(int argc, char** argv)
{
    const bool trayOnly = argc == 2 && std::string(argv[1]) == "--tray";
    const bool countOnly = argc == 3 && std::string(argv[1]) == "--count";
    if (argc != 2 && !countOnly) {
        std::fprintf(stderr, "usage: %s [--count] <pid> | --tray\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 2;
    if (trayOnly) {
        const Atom tray = XInternAtom(display, "_NET_SYSTEM_TRAY_S0", False);
        const bool running = XGetSelectionOwner(display, tray) != None;
        XCloseDisplay(display);
        return running ? 0 : 1;
    }
    const long pid = std::atol(argv[argc - 1]);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    const std::vector<Window> windows = ViewableWindowsOf(display, pid);
    for (Window window : countOnly ? std::vector<Window>() : windows)
        SendProtocolMessage(display, window, deleteWindow, CurrentTime, 0);
    XFlush(display);
    XCloseDisplay(display);
    std::printf("%zu\n", windows.size());
    return windows.empty() ? 1 : 0;
}
