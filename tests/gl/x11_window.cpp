#include "x11_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
struct Connection {
  Display* display = XOpenDisplay(nullptr);
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};
}  // namespace

namespace x11 {
bool CanConnect() { return Connection().display != nullptr; }

unsigned long FindWindow(const std::string& titlePrefix, std::string& title) {
  Connection c;
  if (!c.display) return 0;
  Window root = DefaultRootWindow(c.display), parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(c.display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(c.display, children[i], &name) && name) {
      if (std::string(name).rfind(titlePrefix, 0) == 0) {
        found = children[i];
        title = name;
      }
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

bool WindowSize(unsigned long window, int& width, int& height) {
  Connection c;
  XWindowAttributes attributes;
  if (!c.display || !XGetWindowAttributes(c.display, window, &attributes)) return false;
  width = attributes.width;
  height = attributes.height;
  return true;
}

void SendDeleteWindow(unsigned long window) {
  Connection c;
  if (!c.display) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(c.display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(c.display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(c.display, window, False, NoEventMask, &event);
  XFlush(c.display);
}
}  // namespace x11
