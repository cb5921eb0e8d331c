// The window can be resized: the view, the projection, the mouse picking and the screenshot
// follow the new size (here no window manager runs, so xdotool resizes the window directly),
// and Esc ends the program as closing the window does.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <string>

#include "camera.h"
#include "math3d.h"
#include "physdemo_process.h"
#include "x11_window.h"

namespace {

using namespace physdemo_test;

// One box floating right of the centre of a plain view: where it shows depends on the aspect.
const char* kScene = R"({"ground": false,
  "camera": {"focus": [0, 0, 0], "yaw": 0, "pitch": 0, "distance": 10},
  "objects": [{"name": "target", "shape": "box", "size": [0.5, 0.5, 0.5],
               "position": [3, 0, 0], "gravity": 0}]})";

// The pixel at which a world point shows in a window of that size, with the scene's camera.
void pixelOf(const Vector& point, int width, int height, int& x, int& y) {
  Camera camera;
  camera.distance = 10;
  camera.UpdateView();
  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  Vector clip = Matrix::Perspective(kViewFieldOfView, aspect, 0.1f, 300.0f) * camera.view *
                Vector(point.x, point.y, point.z, 1);
  clip *= 1 / clip.w;
  x = static_cast<int>((clip.x + 1) / 2 * width);
  y = static_cast<int>((1 - clip.y) / 2 * height);
}

}  // namespace

TEST(WindowResize, ViewPickingAndScreenshotFollowTheNewSizeAndEscQuits) {
  PrivateDisplay display;
  ASSERT_TRUE(display.Ready()) << "Xvfb did not start or took no client\n" << display.Log();
  const std::string scenePath = FreshTempPath("window_resize.json");
  std::ofstream(scenePath) << kScene;
  const std::string shot = FreshTempPath("window_resize.png");
  DemoProcess demo({"--no-ui", "--verbose", "--scene", scenePath, "--screenshot", shot},
                   FreshTempPath("window_resize.log"));
  ASSERT_GT(demo.pid, 0);
  unsigned long window = 0;
  std::string title;
  ASSERT_TRUE(WaitFor([&] { return (window = x11::FindWindow("Load: ", title)) != 0; }, 60))
      << "no physdemo window appeared\n"
      << demo.Log() << display.Log();
  const std::string win = std::to_string(window);

  // Wider and flatter: at 800 x 600 the box would show 75 pixels left of where it does now.
  const int width = 1000, height = 500;
  ASSERT_EQ(Xdotool("windowsize " + win + " 1000 500"), 0);
  ASSERT_TRUE(WaitFor([&] { return demo.Count("System: view size 1000 x 500") == 1; }, 20))
      << demo.Log();
  int x = 0, y = 0;
  pixelOf(Vector(3, 0, 0, 0), width, height, x, y);
  int oldX = 0, oldY = 0;
  pixelOf(Vector(3, 0, 0, 0), 800, 600, oldX, oldY);
  ASSERT_GT(std::abs(x * 800 / width - oldX), 40) << "the case does not tell the sizes apart";

  // The pointer on the box, drag mode, and a press: the pick at the new size takes it.
  Xdotool("mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y));
  ASSERT_TRUE(WaitFrames(window, 3));
  Xdotool("key space");
  ASSERT_TRUE(WaitFor([&] { return demo.Count("GameLogic: drag mode") == 1; }, 10)) << demo.Log();
  bool grabbed = false;
  for (int attempt = 0; attempt < 3 && !grabbed; ++attempt) {
    // A press grabs from the pick of an earlier frame: let frames pass with the pointer there.
    ASSERT_TRUE(WaitFrames(window, 3));
    Xdotool("mousedown 1");
    grabbed = WaitFor([&] { return demo.Count("GameLogic: grabbed target") > 0; }, 3);
    Xdotool("mouseup 1");
  }
  EXPECT_TRUE(grabbed) << "no grab at pixel " << x << " " << y << "\n" << demo.Log();

  Xdotool("key Escape");
  ASSERT_EQ(demo.Wait(std::chrono::seconds(30)), 0) << demo.Log();
  EXPECT_EQ(demo.Count("GameLogic: quit"), 1) << demo.Log();
  const Image image = LoadImage(shot);
  EXPECT_EQ(image.width, width) << demo.Log();
  EXPECT_EQ(image.height, height);
}
