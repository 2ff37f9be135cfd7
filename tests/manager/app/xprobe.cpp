// Test helper for the main window of one process (its largest shown window, by _NET_WM_PID):
//   --ping <pid> <milliseconds>  sends _NET_WM_PING (as a window manager does to find a hung
//       program) every 50 ms for that long, each once the last was answered; prints
//       "answering" once the first was answered, then the longest answer time in ms as its last
//       line; a ping unanswered after 5 s ends the probe and counts 5000.
//   --click <pid> <x> <y>        clicks the left button at that point of the window (XTest).
// Exit code 0 on success, 1 when the process shows no window, 2 on a usage error or without
// a display or XTest.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "xwindows.h"

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Waits for the answer to the ping with this serial; the time it took, or -1 after `limitMs`.
long AwaitPong(Display* display, Atom protocols, Atom ping, long serial, long limitMs)
{
    const Clock::time_point sent = Clock::now();
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                static_cast<Atom>(event.xclient.data.l[0]) == ping &&
                event.xclient.data.l[1] == serial)
                return MsSince(sent);
        }
        const long left = limitMs - MsSince(sent);
        if (left <= 0)
            return -1;
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        poll(&descriptor, 1, static_cast<int>(left));
    }
}

int Ping(Display* display, Window window, long durationMs)
{
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    const Window root = DefaultRootWindow(display);
    // The program answers by sending the event on to the root window (for the clients that
    // select structure notification or redirection there).
    XSelectInput(display, root, StructureNotifyMask);
    const Clock::time_point start = Clock::now();
    long longest = 0;
    for (long serial = 1; MsSince(start) < durationMs; ++serial) {
        const Clock::time_point next = Clock::now() + std::chrono::milliseconds(50);
        // The serial stands in for the timestamp.
        SendProtocolMessage(display, window, ping, serial, static_cast<long>(window));
        XFlush(display);
        const long answer = AwaitPong(display, protocols, ping, serial, 5000);
        if (answer < 0) {
            longest = 5000;
            break;
        }
        if (serial == 1) {
            std::printf("answering\n"); // the caller may go on: the pings have begun
            std::fflush(stdout);
        }
        longest = std::max(longest, answer);
        std::this_thread::sleep_until(next);
    }
    std::printf("%ld\n", longest);
    return 0;
}

int Click(Display* display, Window window, int x, int y)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
        return 2;
    int rootX = 0, rootY = 0;
    Window child = None;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY,
                          &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, 50);
    XSync(display, False);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "--ping" && argc == 4) || (mode == "--click" && argc == 5))) {
        std::fprintf(stderr, "usage: %s --ping <pid> <ms> | --click <pid> <x> <y>\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 2;
    const Window window = LargestWindow(display, ViewableWindowsOf(display, std::atol(argv[2])));
    int code = 1;
    if (window != None) {
        code = mode == "--ping" ? Ping(display, window, std::atol(argv[3]))
                                : Click(display, window, std::atoi(argv[3]), std::atoi(argv[4]));
    }
    XCloseDisplay(display);
    return code;
}
