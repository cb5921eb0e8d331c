// The window keeps its 800 x 600 size: it asks a window manager for exactly that size, and a
// resize forced past the size hints (here no window manager runs, so xdotool resizes the window
// directly) is undone, so that the picture, the mouse mapping and the screenshot stay as made.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "physdemo_process.h"
#include "x11_window.h"

namespace {

using namespace physdemo_test;

bool hasSize(unsigned long window, int width, int height) {
  int w = 0, h = 0;
  return x11::WindowSize(window, w, h) && w == width && h == height;
}

}  // namespace

TEST(WindowSize, StaysAt800x600WhenResized) {
  PrivateDisplay display;
  ASSERT_TRUE(display.Ready()) << "Xvfb did not start or took no client\n" << display.Log();
  const std::string shot = FreshTempPath("window_size.png");
  DemoProcess demo({"--screenshot", shot}, FreshTempPath("window_size.log"));
  ASSERT_GT(demo.pid, 0);
  unsigned long window = 0;
  std::string title;
  ASSERT_TRUE(WaitFor([&] { return (window = x11::FindWindow("Load: ", title)) != 0; }, 30))
      << "no physdemo window appeared\n"
      << demo.Log() << display.Log();
  const std::string win = std::to_string(window);

  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
  ASSERT_TRUE(x11::SizeLimits(window, minWidth, minHeight, maxWidth, maxHeight))
      << "the window sets no size limits: a window manager would let it be resized";
  EXPECT_EQ(minWidth, 800);
  EXPECT_EQ(maxWidth, 800);
  EXPECT_EQ(minHeight, 600);
  EXPECT_EQ(maxHeight, 600);

  // Larger, then smaller: each time the window is back at 800 x 600 once the program has
  // run a few frames since.
  for (const char* size : {"1000 700", "640 480"}) {
    ASSERT_EQ(Xdotool("windowsize " + win + " " + size), 0);
    ASSERT_TRUE(WaitFrames(window, 5));
    EXPECT_TRUE(WaitFor([&] { return hasSize(window, 800, 600); }, 20)) << "after " << size;
  }
  ASSERT_TRUE(WaitFrames(window, 3));
  x11::SendDeleteWindow(window);
  ASSERT_EQ(demo.Wait(std::chrono::seconds(30)), 0) << demo.Log();
  const Image image = LoadImage(shot);
  EXPECT_EQ(image.width, 800) << demo.Log();
  EXPECT_EQ(image.height, 600);
}
