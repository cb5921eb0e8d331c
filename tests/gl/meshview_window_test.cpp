// meshview in a real window on an X server of its own, driven like a user with xdotool: the
// model animates, space pauses it (two pictures a second apart are equal), the right arrow
// steps a frame, + speeds up, B changes the render mode, and closing the window ends the program.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "meshview_fixture.h"
#include "physdemo_process.h"
#include "x11_window.h"

namespace {

using namespace physdemo_test;
using namespace meshview_test;

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

Picture capture(unsigned long window) {
  Picture p;
  EXPECT_TRUE(x11::CaptureWindow(window, p.width, p.height, p.rgb));
  return p;
}

// Pixels that differ, in the columns from fromX on.
size_t differing(const Picture& a, const Picture& b, int fromX = 0) {
  if (a.rgb.size() != b.rgb.size()) return a.rgb.size() + b.rgb.size();
  size_t n = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3) {
    if (static_cast<int>(i / 3 % a.width) < fromX) continue;
    n += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] || a.rgb[i + 2] != b.rgb[i + 2];
  }
  return n;
}

// The picture once it stands still (from the column on): the same in two pictures a few
// frames apart. The last one when the time is up.
Picture steady(unsigned long window, int fromX = 0) {
  Picture last = capture(window);
  WaitFor(
      [&] {
        WaitFrames(window, 3, 5);
        Picture now = capture(window);
        const bool same = differing(last, now, fromX) == 0;
        last = std::move(now);
        return same;
      },
      20);
  return last;
}

// The picture changes from the one given by more than that many pixels (from the column on).
bool changes(unsigned long window, const Picture& from, size_t pixels, int fromX = 0) {
  return WaitFor([&] { return differing(from, capture(window), fromX) > pixels; }, 20);
}

TEST(MeshviewWindow, SpacePausesAndBChangesThePicture) {
  PrivateDisplay display;
  ASSERT_TRUE(display.Ready()) << display.Log();
  const std::string meshPath = ConvertArm(ScratchDir("window"));
  DemoProcess view({"--no-ui", "--verbose", meshPath}, FreshTempPath("meshview_window.log"),
                   MESHVIEW_PATH);
  std::string title;
  unsigned long window = 0;
  ASSERT_TRUE(WaitFor([&] { return (window = x11::FindWindow("Load", title)) != 0; }, 60))
      << view.Log();
  // The title shows the frame load once frames run.
  ASSERT_TRUE(WaitFor([&] { return x11::FindWindow("Load: ", title) != 0; }, 60)) << view.Log();
  ASSERT_TRUE(WaitFrames(window, 3));

  EXPECT_TRUE(changes(window, capture(window), 200)) << "the arm bends while it plays";

  Xdotool("mousemove --window " + std::to_string(window) + " 700 80 key space");
  ASSERT_TRUE(WaitFor([&] { return view.Count("meshview: paused") == 1; }, 20)) << view.Log();
  const Picture paused1 = steady(window);
  ASSERT_TRUE(WaitFrames(window, 30));
  const Picture paused2 = capture(window);
  EXPECT_EQ(differing(paused1, paused2), 0u);

  // A step forward shows the next frame and stays paused; + doubles the speed.
  Xdotool("key Right plus");
  ASSERT_TRUE(WaitFor([&] { return view.Count("meshview: speed 2") == 1; }, 20)) << view.Log();
  EXPECT_EQ(view.Count("meshview: step forward"), 1) << view.Log();
  EXPECT_TRUE(changes(window, paused2, 0));
  const Picture stepped = steady(window);
  ASSERT_TRUE(WaitFrames(window, 30));
  EXPECT_EQ(differing(stepped, capture(window)), 0u) << "stepping keeps the clock paused";

  Xdotool("key b");
  ASSERT_TRUE(WaitFor([&] { return view.Count("meshview: render mode") == 1; }, 20)) << view.Log();
  EXPECT_TRUE(changes(window, stepped, 2000)) << "the skeleton alone replaces the skin";

  x11::SendDeleteWindow(window);
  EXPECT_EQ(view.Wait(std::chrono::seconds(20)), 0) << view.Log();
}

// The panel's buttons do what the keys do: Pause stops the arm (the view beside the panel
// stays the same, while the panel's plot runs on), a frame step moves it once.
TEST(MeshviewWindow, PanelPausesAndStepsTheAnimation) {
  PrivateDisplay display;
  ASSERT_TRUE(display.Ready()) << display.Log();
  const std::string meshPath = ConvertArm(ScratchDir("window_panel"));
  DemoProcess view({"--verbose", meshPath}, FreshTempPath("meshview_panel.log"), MESHVIEW_PATH);
  std::string title;
  unsigned long window = 0;
  ASSERT_TRUE(WaitFor([&] { return (window = x11::FindWindow("Load: ", title)) != 0; }, 60))
      << view.Log();
  WidgetRect play, step, panel;
  ASSERT_TRUE(WaitFor(
      [&] {
        return FindWidget(view.Log(), "play", play) &&
               FindWidget(view.Log(), "step forward", step) &&
               FindWidget(view.Log(), "window", panel);
      },
      10))
      << view.Log();
  const int beside = panel.x + panel.w + 2;
  const auto click = [&](const WidgetRect& r, const std::string& shows) {
    const int before = view.Count(shows);
    Xdotool("mousemove --window " + std::to_string(window) + " " + std::to_string(r.cx()) + " " +
            std::to_string(r.cy()));
    if (!WaitFrames(window, 3)) return false;
    Xdotool("click 1");
    return WaitFor([&] { return view.Count(shows) > before; }, 20);
  };
  ASSERT_TRUE(WaitFrames(window, 3));
  EXPECT_TRUE(changes(window, capture(window), 200, beside)) << "the arm bends while it plays";

  ASSERT_TRUE(click(play, "InterfaceManager: pause")) << view.Log();
  const Picture paused = steady(window, beside);
  ASSERT_TRUE(WaitFrames(window, 30));
  EXPECT_EQ(differing(paused, capture(window), beside), 0u);
  ASSERT_TRUE(click(step, "InterfaceManager: step forward")) << view.Log();
  EXPECT_TRUE(changes(window, paused, 0, beside));
  const Picture stepped = steady(window, beside);
  ASSERT_TRUE(WaitFrames(window, 30));
  EXPECT_EQ(differing(stepped, capture(window), beside), 0u) << "stepping keeps the clock paused";

  x11::SendDeleteWindow(window);
  EXPECT_EQ(view.Wait(std::chrono::seconds(20)), 0) << view.Log();
}

}  // namespace
