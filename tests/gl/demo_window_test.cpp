// The demo in a real window, driven like a user with xdotool: the render-mode key, the mode
// switch, and dragging a body with the mouse.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "camera.h"
#include "demo_dump_reader.h"
#include "demo_view.h"
#include "math3d.h"
#include "physdemo_process.h"
#include "x11_window.h"

namespace {

using namespace physdemo_test;
using Clock = std::chrono::steady_clock;
using namespace demo_view;

// "GameLogic: grabbed NAME point X Y Z position X Y Z": where a drag took hold.
struct Grab {
  std::string name;
  Vector point, position;
};
bool parseGrab(const std::string& text, Grab& grab) {
  std::istringstream in(text);
  std::string word;
  in >> grab.name >> word >> grab.point.x >> grab.point.y >> grab.point.z >> word >>
      grab.position.x >> grab.position.y >> grab.position.z;
  return static_cast<bool>(in);
}

// Where the body of the grab is pulled with the mouse at a pixel: the grabbed point follows
// the mouse in the plane through it facing the camera, offset as when grabbed.
Vector dragTarget(const Grab& grab, int x, int y) {
  Vector normal = startCamera().view.GetRow(2);
  normal.w = 0;
  const Ray ray = pixelRay(x, y);
  const float t = Dot(normal, grab.point - ray.origin) / Dot(normal, ray.direction);
  Vector target = ray.origin + t * ray.direction + (grab.position - grab.point);
  target.w = 0;
  return target;
}

}  // namespace

TEST(DemoWindow, KeysSwitchModesAndTheMouseDragsABody) {
  PrivateDisplay display;
  ASSERT_TRUE(display.Ready()) << "Xvfb did not start or took no client\n" << display.Log();
  const std::string dir = testing::TempDir();
  const std::string dumpPath = demo_dump::tempPath(dir, "demo_window.jsonl");
  std::remove(dumpPath.c_str());
  DemoProcess demo({"--no-ui", "--verbose", "--dump", dumpPath},
                   demo_dump::tempPath(dir, "demo_window.log"));
  ASSERT_GT(demo.pid, 0);

  unsigned long window = 0;
  std::string title;
  ASSERT_TRUE(WaitFor([&] { return (window = x11::FindWindow("Load: ", title)) != 0; }, 60))
      << "no physdemo window appeared\n"
      << demo.Log() << display.Log();
  const std::string win = std::to_string(window);
  const auto moveTo = [&](int x, int y) {
    Xdotool("mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y));
  };
  // The pointer in the window: keys go where the pointer is.
  moveTo(400, 300);
  ASSERT_TRUE(WaitFrames(window, 3));

  // B tapped once, then held for a second (and as many frames): one render-mode change per
  // press.
  Xdotool("key b");
  ASSERT_TRUE(WaitFor([&] { return demo.Count("GameLogic: render mode") == 1; }, 20)) << demo.Log();
  Xdotool("keydown b");
  const auto held = Clock::now();
  ASSERT_TRUE(WaitFrames(window, 60));
  Pause(1.0 - std::min(1.0, std::chrono::duration<double>(Clock::now() - held).count()));
  Xdotool("keyup b");
  EXPECT_TRUE(WaitFor([&] { return demo.Count("GameLogic: render mode") >= 2; }, 20));
  // Frames for repeats of the held key to show, were they counted as presses.
  ASSERT_TRUE(WaitFrames(window, 10));
  EXPECT_EQ(demo.Count("GameLogic: render mode"), 2) << demo.Log();

  // Space toggles: drag, camera, drag.
  for (int i = 1; i <= 3; ++i) {
    Xdotool("key space");
    ASSERT_TRUE(WaitFor(
        [&] {
          return demo.Count("GameLogic: drag mode") + demo.Count("GameLogic: camera mode") == i;
        },
        20))
        << demo.Log();
  }
  EXPECT_EQ(demo.Count("GameLogic: drag mode"), 2);
  EXPECT_EQ(demo.Count("GameLogic: camera mode"), 1);

  // Give the bodies frames to come down, then press over the lower half of the view, where
  // they lie, until one is grabbed. A press grabs from the pick of the pointer's place in an
  // earlier frame, so the pointer rests for a few frames before each press; a grab that
  // shows only after the button went up again marks a body there, and the place is tried
  // once more.
  ASSERT_TRUE(WaitFrames(window, 120));
  const std::string grabbedLine = "GameLogic: grabbed ";
  // First where the sphere and the cone come to rest (they fall straight down and nothing
  // else reaches them), then a sweep of the lower half of the view for any body.
  std::vector<std::pair<int, int>> places(2);
  worldToPixel(Vector(-3, 1.91f, -4, 0), places[0].first, places[0].second);
  worldToPixel(Vector(-2, 1.91f, 4, 0), places[1].first, places[1].second);
  for (int y = 560; y >= 380; y -= 45)
    for (int x = 120; x <= 680; x += 80) places.emplace_back(x, y);
  int grabX = -1, grabY = -1;
  for (const auto& [x, y] : places) {
    if (grabX >= 0) break;
    if (x < 0 || x >= 800 || y < 0 || y >= 600) continue;
    for (int attempt = 0; attempt < 2 && grabX < 0; ++attempt) {
      moveTo(x, y);
      ASSERT_TRUE(WaitFrames(window, 3));
      const int before = demo.Count(grabbedLine);
      Xdotool("mousedown 1");
      ASSERT_TRUE(WaitFrames(window, 6));
      if (demo.Count(grabbedLine) > before) {
        grabX = x;
        grabY = y;
        break;
      }
      Xdotool("mouseup 1");
      ASSERT_TRUE(WaitFrames(window, 3));
      if (demo.Count(grabbedLine) == before) break;
    }
  }
  ASSERT_GE(grabX, 0) << "nothing was grabbed\n" << demo.Log();

  // The grab that holds is the last one logged; earlier ones were let go.
  const int grabs = demo.Count(grabbedLine);
  std::string log = demo.Log();
  Grab grab;
  ASSERT_TRUE(parseGrab(log.substr(log.rfind(grabbedLine) + grabbedLine.size()), grab)) << log;

  // Lift it in small steps until the mouse would hold it 2.5 units from where it was
  // grabbed (150 pixels at the least), then hold it there.
  int liftY = grabY;
  while (liftY > 20 &&
         (grabY - liftY < 150 || Length(dragTarget(grab, grabX, liftY) - grab.position) < 2.5f))
    liftY -= 10;
  for (int y = grabY; y >= liftY; y -= 10) {
    moveTo(grabX, y);
    ASSERT_TRUE(WaitFrames(window, 1));
  }
  moveTo(grabX, liftY);
  // Three seconds of frames for the pull to bring the body up.
  ASSERT_TRUE(WaitFrames(window, 180));
  x11::SendDeleteWindow(window);
  EXPECT_EQ(demo.Wait(std::chrono::seconds(30)), 0) << demo.Log();
  Xdotool("mouseup 1");
  log = demo.Log();
  // The button stayed down: no other grab took the place of the one measured.
  EXPECT_EQ(demo.Count(grabbedLine), grabs) << log;

  // The body ends near where the lifted mouse holds it, and well away from where it was
  // grabbed: the drag moved it.
  const Vector target = dragTarget(grab, grabX, liftY);
  const auto objects = demo_dump::readDump(dumpPath);
  ASSERT_EQ(objects.count(grab.name), 1u) << grab.name;
  const Vector final = objects.at(grab.name).position;
  EXPECT_LT(Length(final - target), 1.0f)
      << grab.name << " ended at " << final << ", the mouse held it at " << target << "\n"
      << log;
  EXPECT_GT(Length(final - grab.position), 1.0f)
      << grab.name << " grabbed at " << grab.position << "\n"
      << log;
}
