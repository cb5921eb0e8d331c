// Finds and closes top-level X windows the way a window manager would, for window tests.
// Xlib stays out of this header: its macros clash with GoogleTest.
#pragma once

#include <string>
#include <vector>

namespace x11 {
// A connection to the display that DISPLAY names can be opened.
bool CanConnect();
// The first top-level window whose title starts with the prefix, or 0; title receives it.
unsigned long FindWindow(const std::string& titlePrefix, std::string& title);
// The window's title; empty when it has none or the window is gone.
std::string WindowTitle(unsigned long window);
bool WindowSize(unsigned long window, int& width, int& height);
// The smallest and largest size the window asks a window manager for (its WM_NORMAL_HINTS);
// false when it sets neither.
bool SizeLimits(unsigned long window, int& minWidth, int& minHeight, int& maxWidth, int& maxHeight);
// The window's pixels as RGB rows, top row first; false when they could not be read.
bool CaptureWindow(unsigned long window, int& width, int& height, std::vector<unsigned char>& rgb);
// A WM_DELETE_WINDOW client message, as a window manager sends when the user closes.
void SendDeleteWindow(unsigned long window);
}  // namespace x11
