/*
 * Finds the viewable windows of one process by walking the whole window tree from the root and
 * matching each window's _NET_WM_PID, then picks the one of largest area, and sends WM_PROTOCOLS
 * client messages. ViewableWindowsOf interns the PID atom once and passes it down through Collect
 * to WindowPid for every window. LargestWindow only reads the windows it is given, so it takes
 * ViewableWindowsOf's result.
 */
#include "xwindows.h"

#include <X11/Xatom.h>

namespace {

// Reads one 32-bit CARDINAL and gives -1 when the property is missing or of another type, format
// or length. A window without the property therefore never matches a real pid.
long WindowPid(Display* display, Window window, Atom pidAtom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

// Depth first, parents before children, so out keeps tree order. Children are visited whether or
// not their parent matched.
void Collect(Display* display, Window window, Atom pidAtom, long pid, std::vector<Window>& out)
{
    XWindowAttributes attributes;
    if (WindowPid(display, window, pidAtom) == pid &&
        XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable)
        out.push_back(window);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i)
        Collect(display, children[i], pidAtom, pid, out);
    if (children)
        XFree(children);
}

} // namespace

std::vector<Window> ViewableWindowsOf(Display* display, long pid)
{
    std::vector<Window> windows;
    Collect(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WM_PID", False), pid,
            windows);
    return windows;
}

Window LargestWindow(Display* display, const std::vector<Window>& windows)
{
    Window largest = None;
    long largestArea = -1;
    for (Window window : windows) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes))
            continue;
        // The width is widened to long before multiplying so the product cannot overflow int. With
        // the strict comparison, the first of two equal areas wins, and starting at -1 lets a
        // 0-area window win too.
        const long area = static_cast<long>(attributes.width) * attributes.height;
        if (area > largestArea) {
            largestArea = area;
            largest = window;
        }
    }
    return largest;
}

void SendProtocolMessage(Display* display, Window window, Atom protocol, long data1, long data2)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(protocol);
    event.xclient.data.l[1] = data1;
    event.xclient.data.l[2] = data2;
    // An empty event mask delivers the event to the client that created the window.
    XSendEvent(display, window, False, NoEventMask, &event);
}
