/*
 * Looks up, measures, captures and closes X windows through Xlib. Each call opens its own
 * connection to the display and drops it on return, so no state is shared between calls and a
 * window is passed around as a plain id. Queries write their output arguments only on success; a
 * failed one returns 0, false or an empty string.
 */
#include "x11_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
// Owns one display connection for the length of a scope, so the early returns below need no
// cleanup. The display is null when opening failed, which users check first.
struct Connection {
  Display* display = XOpenDisplay(nullptr);
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};
}  // namespace

namespace x11 {
bool CanConnect() { return Connection().display != nullptr; }

// Looks only at direct children of the root, in the order XQueryTree gives them, bottom of the
// stack first.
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
      // rfind with position 0 can match only at the start, making this a prefix test.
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

std::string WindowTitle(unsigned long window) {
  Connection c;
  char* name = nullptr;
  if (!c.display || !XFetchName(c.display, window, &name) || !name) return {};
  std::string title = name;
  XFree(name);
  return title;
}

bool WindowSize(unsigned long window, int& width, int& height) {
  Connection c;
  XWindowAttributes attributes;
  if (!c.display || !XGetWindowAttributes(c.display, window, &attributes)) return false;
  width = attributes.width;
  height = attributes.height;
  return true;
}

bool SizeLimits(unsigned long window, int& minWidth, int& minHeight, int& maxWidth,
                int& maxHeight) {
  Connection c;
  XSizeHints hints;
  long supplied = 0;
  if (!c.display || !XGetWMNormalHints(c.display, window, &hints, &supplied)) return false;
  // Both flags are required, because the min and max fields mean nothing unless their flag is set.
  if (!(hints.flags & PMinSize) || !(hints.flags & PMaxSize)) return false;
  minWidth = hints.min_width;
  minHeight = hints.min_height;
  maxWidth = hints.max_width;
  maxHeight = hints.max_height;
  return true;
}

bool CaptureWindow(unsigned long window, int& width, int& height, std::vector<unsigned char>& rgb) {
  Connection c;
  XWindowAttributes attributes;
  if (!c.display || !XGetWindowAttributes(c.display, window, &attributes)) return false;
  XImage* image = XGetImage(c.display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (!image) return false;
  width = attributes.width;
  height = attributes.height;
  rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      // Rows are packed without padding: at width 800, pixel (2, 1) starts at byte (800 + 2) * 3 =
      // 2406.
      unsigned char* out = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(width) + x) * 3];
      // The shifts fit masks of 0xff0000, 0xff00 and 0xff: pixel 0x336699 gives 0x33, 0x66, 0x99.
      out[0] = static_cast<unsigned char>((pixel & image->red_mask) >> 16);
      out[1] = static_cast<unsigned char>((pixel & image->green_mask) >> 8);
      out[2] = static_cast<unsigned char>(pixel & image->blue_mask);
    }
  XDestroyImage(image);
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
  // With an empty event mask, the event goes to the client that created the window.
  XSendEvent(c.display, window, False, NoEventMask, &event);
  XFlush(c.display);
}
}  // namespace x11
