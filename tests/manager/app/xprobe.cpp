// Test helper for the main window of one process (its largest shown window, by _NET_WM_PID):
//   --ping <pid> <milliseconds>  sends _NET_WM_PING (as a window manager does to find a hung
//       program) every 50 ms for that long, each once the last was answered; prints
//       "answering" once the first was answered, then the longest answer time in ms as its last
//       line; a ping unanswered after 5 s ends the probe and counts 5000.
//   --click <pid> <x> <y>        clicks the left button at that point of the window (XTest).
//   --geometry <pid>             prints the window's inner area on the screen and the frame
//       the window manager put around it: "<x> <y> <width> <height> <left> <top>", the frame's
//       left and top edge from _NET_FRAME_EXTENTS, or "- -" while the window has no frame.
//   --move <pid> <x> <y> <width> <height>  asks the window manager to move the window's inner
//       area there and give it that size (_NET_MOVERESIZE_WINDOW with static gravity).
// Exit code 0 on success, 1 when the process shows no window, 2 on a usage error or without
// a display or XTest.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <X11/Xatom.h>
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

// The frame's left and top edges as the window manager tells them; false without a frame.
bool FrameExtents(Display* display, Window window, long& left, long& top)
{
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 4 && format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        left = static_cast<long>(values[0]);
        top = static_cast<long>(values[2]);
        found = true;
    }
    if (data)
        XFree(data);
    return found;
}

int Geometry(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return 1;
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    long left = 0, top = 0;
    if (FrameExtents(display, window, left, top))
        std::printf("%d %d %d %d %ld %ld\n", x, y, attributes.width, attributes.height, left, top);
    else
        std::printf("%d %d %d %d - -\n", x, y, attributes.width, attributes.height);
    return 0;
}

int Move(Display* display, Window window, long x, long y, long width, long height)
{
    constexpr long kStaticGravity = 10;
    constexpr long kAllGiven = 0xfL << 8, kFromPager = 2L << 12;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_MOVERESIZE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = kStaticGravity | kAllGiven | kFromPager;
    event.xclient.data.l[1] = x;
    event.xclient.data.l[2] = y;
    event.xclient.data.l[3] = width;
    event.xclient.data.l[4] = height;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "--ping" && argc == 4) || (mode == "--click" && argc == 5) ||
          (mode == "--geometry" && argc == 3) || (mode == "--move" && argc == 7))) {
        std::fprintf(stderr,
                     "usage: %s --ping <pid> <ms> | --click <pid> <x> <y> | --geometry <pid> | "
                     "--move <pid> <x> <y> <width> <height>\n",
                     argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 2;
    const Window window = LargestWindow(display, ViewableWindowsOf(display, std::atol(argv[2])));
    int code = 1;
    if (window != None) {
        if (mode == "--ping")
            code = Ping(display, window, std::atol(argv[3]));
        else if (mode == "--click")
            code = Click(display, window, std::atoi(argv[3]), std::atoi(argv[4]));
        else if (mode == "--geometry")
            code = Geometry(display, window);
        else
            code = Move(display, window, std::atol(argv[3]), std::atol(argv[4]), std::atol(argv[5]),
                        std::atol(argv[6]));
    }
    XCloseDisplay(display);
    return code;
}
